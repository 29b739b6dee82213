#include "export-error.h"

#include <cstdio>
#include <cstdlib>

void failExport(const std::string& subject, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", subject.c_str(), problem.c_str());
  std::exit(kExportErrorStatus);
}
