// Errors of harmex-export: a harmexError naming the file and the problem, which the program
// reports as one line on standard error with exit status 255.
#ifndef HARMEX_TOOLS_EXPORT_EXPORT_ERROR_H
#define HARMEX_TOOLS_EXPORT_EXPORT_ERROR_H

#include <string>

/// Throws harmexError("<subject>: <problem>").
[[noreturn]] void failExport(const std::string& subject, const std::string& problem);

#endif
