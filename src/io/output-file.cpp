#include "io/output-file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void failOutput(const std::string& name, const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), what, std::strerror(errno));
  std::exit(255);
}

}  // namespace

outputFile::outputFile(const std::string& name, const char* mode)
    : name_(name), file_(std::fopen(name.c_str(), mode)) {
  if (file_ == nullptr) failOutput(name_, "cannot create output file");
}

outputFile::~outputFile() { close(); }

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
