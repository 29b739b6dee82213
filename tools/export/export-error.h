// Errors of harmex-export: one line on standard error naming the file and the problem, exit
// status 255.
#ifndef HARMEX_TOOLS_EXPORT_EXPORT_ERROR_H
#define HARMEX_TOOLS_EXPORT_EXPORT_ERROR_H

#include <string>

constexpr int kExportErrorStatus = 255;

/// Prints "<subject>: <problem>\n" to standard error and exits with status 255.
[[noreturn]] void failExport(const std::string& subject, const std::string& problem);

#endif
