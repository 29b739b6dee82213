#include "io/output-file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/error.h"

namespace {

[[noreturn]] void failOutput(const std::string& name, const char* what) {
  throw harmexError(name + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

outputFile::outputFile(const std::string& name, const char* mode)
    : name_(name), file_(std::fopen(name.c_str(), mode)) {
  if (file_ == nullptr) failOutput(name_, "cannot create output file");
}

// A stream still open here was abandoned by an error already being reported: it is closed
// without a second report.
outputFile::~outputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void outputFile::close() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  const bool writeFailed = std::ferror(f) != 0;
  const bool closeFailed = std::fclose(f) != 0;
  if (writeFailed || closeFailed) {
    if (errno == 0) errno = EIO;
    failOutput(name_, "write failed");
  }
}

std::string outputName(const char* base, int nChan, const char* suffix) {
  return std::string(base) + "." + std::to_string(nChan) + suffix;
}
