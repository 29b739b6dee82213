/*
 * Moves whole arrays of floats between memory and files of raw four-byte values. Both
 * readFloatFile overloads run a short-lived floatFileReader, which loads the bytes, settles the
 * value count from the size, then decodes and checks the values in file order, so a caller gets a
 * complete vector or an exception. Writing encodes everything into one buffer before the file is
 * opened. The two byte-order functions at the top serve both directions.
 */
#include "io/float_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/error.h"

float littleEndianFloat(const unsigned char* b) {
  // Each byte is widened to 32 unsigned bits before its shift, as a promoted int could overflow at
  // 24. Bytes 00 00 80 3F give 0x3F800000, which is 1.0.
  const std::uint32_t bits =
      static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void appendLittleEndianFloat(float v, std::vector<unsigned char>& out) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Lowest byte first: 1.0 (0x3F800000) is appended as 00 00 80 3F.
  for (int b = 0; b < kFloatFileValueBytes; ++b)
    out.push_back(static_cast<unsigned char>(bits >> (8 * b)));
}

namespace {

/// Six significant digits, as %g writes them.
std::string shortNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

/// Closes a descriptor when it goes out of scope.
struct descriptor {
  // Negative after a failed open, and then not closed. The destructor also runs when a refusal
  // throws, so wholeFile needs no close of its own.
  int fd;
  ~descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Serves a single read: the path and the check are held by reference, so a reader must not outlive
// the call that made it.
class floatFileReader {
 public:
  /// `expected` for a file of any number of whole floats.
  static constexpr long kAnySize = -1;

  floatFileReader(const std::string& path, long expected, const floatFileCheck& check)
      : path_(path), expected_(expected), check_(check) {}

  std::vector<float> read() {
    // Must come before values is sized, because wholeFile replaces kAnySize in expected_ by the
    // real count.
    const std::vector<unsigned char> bytes = wholeFile();
    std::vector<float> values(static_cast<size_t>(expected_));
    for (long i = 0; i < expected_; ++i) {
      const float v = littleEndianFloat(&bytes[static_cast<size_t>(i) * kFloatFileValueBytes]);
      // Tested apart from the magnitude: a NaN compares false with every limit, and infinity does
      // not exceed the default limit.
      if (!std::isfinite(v)) refuseValue(i, "is not a finite number");
      if (std::fabs(v) > check_.maxMagnitude)
        refuseValue(i, "is " + shortNumber(v) + ", beyond the largest magnitude accepted, " +
                           shortNumber(check_.maxMagnitude));
      values[static_cast<size_t>(i)] = v;
    }
    return values;
  }

 private:
  [[noreturn]] void refuse(const std::string& problem) const {
    failOn(path_, check_.kind.empty() ? problem : check_.kind + ": " + problem);
  }

  [[noreturn]] void refuseSize(long long foundBytes) const {
    // 12 bytes are reported as "3 floats", 10 as "10 bytes (not whole floats)".
    const std::string found = foundBytes % kFloatFileValueBytes == 0
                                  ? std::to_string(foundBytes / kFloatFileValueBytes) + " floats"
                                  : std::to_string(foundBytes) + " bytes (not whole floats)";
    refuse("wrong size: expected " + std::to_string(expected_) + " floats, found " + found);
  }

  [[noreturn]] void refuseValue(long index, const std::string& problem) const {
    // Index 2 reads as "weight 3 (byte offset 8)".
    refuse("weight " + std::to_string(index + 1) + " (byte offset " +
           std::to_string(index * kFloatFileValueBytes) + ") " + problem);
  }

  std::vector<unsigned char> wholeFile() {
    // Without blocking, so that a FIFO with no writer is refused rather than waited for
    // (regular files read the same either way).
    const descriptor file{open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
      if (check_.programInput) throw cannotOpenInput(path_);
      refuse(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) refuse("not a regular file");
    const long long size = st.st_size;
    if (expected_ == kAnySize) {
      if (size % kFloatFileValueBytes != 0)
        refuse("wrong size: " + std::to_string(size) + " bytes (not whole floats)");
      // With the count taken from the size, both kinds of read share the checks below.
      expected_ = static_cast<long>(size / kFloatFileValueBytes);
    }
    const long long expectedBytes = static_cast<long long>(expected_) * kFloatFileValueBytes;
    if (size != expectedBytes) refuseSize(size);
    // The spare byte lets the loop notice growth: for 8 expected bytes, a ninth one read makes the
    // count wrong.
    std::vector<unsigned char> bytes(static_cast<size_t>(expectedBytes) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
      if (n == 0) break;
      if (n < 0) {
        // A signal arrived before any byte was transferred, so the same read is tried again.
        if (errno == EINTR) continue;
        refuse(std::string("read error: ") + std::strerror(errno));
      }
      got += static_cast<size_t>(n);
    }
    // Catches a file that shrank or grew after fstat. The returned buffer keeps its spare byte, so
    // read() counts by expected_, not by the buffer's size.
    if (static_cast<long long>(got) != expectedBytes) refuseSize(static_cast<long long>(got));
    return bytes;
  }

  const std::string& path_;
  long expected_;
  const floatFileCheck& check_;
};

}  // namespace

std::vector<float> readFloatFile(const std::string& path, long expected,
                                 const floatFileCheck& check) {
  return floatFileReader(path, expected, check).read();
}

std::vector<float> readFloatFile(const std::string& path, const floatFileCheck& check) {
  return floatFileReader(path, floatFileReader::kAnySize, check).read();
}

void writeFloatFile(const std::string& path, const std::vector<float>& values) {
  std::vector<unsigned char> bytes;
  bytes.reserve(values.size() * kFloatFileValueBytes);
  for (float v : values) appendLittleEndianFloat(v, bytes);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) failOn(path, std::string("cannot create: ") + std::strerror(errno));
  // An empty vector may have a null data pointer, so fwrite is skipped and an empty file results.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the stream is closed even after a failed write; errors in flushing
  // buffered bytes show up only here.
  if (std::fclose(f) != 0 || !written) failOn(path, "write error");
}
