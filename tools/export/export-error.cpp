/*
 * Throws the error by which harmex-export reports a bad file.
 */
#include "export-error.h"

#include "common/error.h"

void failExport(const std::string& subject, const std::string& problem) {
  throw harmexError(subject + ": " + problem);
}
