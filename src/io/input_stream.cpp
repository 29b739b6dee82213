/*
 * Reads an input through one stdio stream while keeping a copy of its first bytes. head() fills
 * the copy once, get() hands it out before going on in the stream, and readAll() starts from it,
 * which requires that get() has not gone past the head. offset_ is both the reading position and
 * the place named in read errors.
 */
#include "io/input_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace {

/// Bytes per fread call when an input is read whole.
constexpr size_t kReadChunkBytes = 65536;

}  // namespace

inputStream::inputStream(const char* fileName)
    : name_(fileName), file_(std::fopen(fileName, "rb")) {
  if (file_ == nullptr) throw cannotOpenInput(fileName);
  struct stat st;
  if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    regularSize_ = static_cast<long long>(st.st_size);
  }
}

inputStream::~inputStream() { std::fclose(file_); }

void inputStream::refuseReadError() {
  // Callers clear errno before reading, so zero here means no reason was given.
  const int err = errno != 0 ? errno : EIO;
  throw harmexError(name_ + ": read error at byte offset " + std::to_string(offset_) + ": " +
                    std::strerror(err));
}

void inputStream::fillHead() {
  headRead_ = true;
  head_.resize(kHeadBytes);
  errno = 0;
  const size_t got = std::fread(head_.data(), 1, kHeadBytes, file_);
  head_.resize(got);
  // A short count alone is just a short input; only the error flag tells a failure.
  if (got < kHeadBytes && std::ferror(file_) != 0) {
    offset_ = static_cast<long long>(got);
    refuseReadError();
  }
}

const std::vector<unsigned char>& inputStream::head() {
  if (!headRead_) fillHead();
  return head_;
}

int inputStream::get() {
  if (!headRead_) fillHead();
  // With a full head, offsets 0 to 4095 come from memory and 4096 is the first getc.
  if (offset_ < static_cast<long long>(head_.size())) return head_[offset_++];
  errno = 0;
  const int ch = std::getc(file_);
  if (ch == EOF) {
    if (std::ferror(file_) != 0) refuseReadError();
    return EOF;
  }
  ++offset_;
  return ch;
}

std::vector<unsigned char> inputStream::readAll(size_t maxBytes) {
  std::vector<unsigned char> bytes = head();
  offset_ = static_cast<long long>(bytes.size());
  for (;;) {
    const size_t old = bytes.size();
    // Tested before each chunk, so an endless input stops within one chunk past the limit.
    if (old > maxBytes) break;
    bytes.resize(old + kReadChunkBytes);
    errno = 0;
    const size_t got = std::fread(bytes.data() + old, 1, kReadChunkBytes, file_);
    bytes.resize(old + got);
    offset_ += static_cast<long long>(got);
    // An input ending exactly on a chunk boundary takes one more fread, which returns 0.
    if (got < kReadChunkBytes) {
      if (std::ferror(file_) != 0) refuseReadError();
      break;
    }
  }
  if (bytes.size() > maxBytes)
    throw harmexError(name_ + ": input longer than " + std::to_string(maxBytes) +
                      " bytes; give it as a regular file");
  return bytes;
}
