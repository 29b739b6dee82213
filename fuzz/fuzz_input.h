// What the fuzz targets share: a fuzz input as a file the readers can open by name, and the
// property every target checks — a reader either returns a result that holds only finite
// values or refuses the input with a harmexError (the programs' status 255). Anything else
// (another exception, a crash, a sanitizer report, a hang) is a finding.
#ifndef HARMEX_FUZZ_FUZZ_INPUT_H
#define HARMEX_FUZZ_FUZZ_INPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"

namespace hxfuzz {

/// An in-memory regular file holding the given bytes, opened by name through /proc.
class memoryFile {
 public:
  memoryFile(const std::uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    if (fd_ < 0 || write(fd_, data, size) != static_cast<ssize_t>(size)) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~memoryFile() { close(fd_); }
  memoryFile(const memoryFile&) = delete;
  memoryFile& operator=(const memoryFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

/// A pipe whose reading end already holds the bytes (at most the pipe's buffer) and is closed
/// for writing: a reader sees a non-regular input of exactly that content.
class pipeFile {
 public:
  pipeFile(const std::uint8_t* data, size_t size) {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    fd_ = fds[0];
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~pipeFile() { close(fd_); }
  pipeFile(const pipeFile&) = delete;
  pipeFile& operator=(const pipeFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

/// A finding: the property does not hold.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline void requireFinite(const float* x, size_t n, const char* what) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) fail(what);
}

/// Runs body(); a harmexError is the accepted refusal.
template <typename Body>
void refusedOrChecked(Body body) {
  try {
    body();
  } catch (const harmexError&) {
  }
}

}  // namespace hxfuzz

#endif
