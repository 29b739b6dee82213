/*
 * Hashes a byte stream in 32-byte blocks, one 8-byte word to each of four lanes, and holds back an
 * unfinished block between calls. The digest folds lanes, total length and held-back bytes
 * together without changing the state, so how the stream was split into calls does not affect it.
 * The file routine feeds reads of up to 64 KiB through the same hash.
 */
#include "io/content_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Odd 64-bit multipliers with well-spread bits; each step multiplies, rotates and adds so
// that every input bit reaches every digest bit.
constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87u;
constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fu;
constexpr std::uint64_t kPrime3 = 0x165667b19e3779f9u;
constexpr std::uint64_t kPrime4 = 0x85ebca77c2b2ae63u;
constexpr std::uint64_t kPrime5 = 0x27d4eb2f165667c5u;

// bits must be 1 to 63, since a shift by 64 is undefined.
std::uint64_t rotateLeft(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

std::uint64_t littleEndianWord(const unsigned char* p) {
  std::uint64_t w = 0;
  // Starts at the last byte so that p[0] ends lowest: bytes 01 02 and six zeros give 0x0201.
  for (int k = 7; k >= 0; --k) w = (w << 8) | p[k];
  return w;
}

std::uint64_t mixWord(std::uint64_t lane, std::uint64_t word) {
  return rotateLeft(lane + word * kPrime2, 31) * kPrime1;
}

}  // namespace

void contentHash::addBlock(const unsigned char* block) {
  for (int k = 0; k < 4; ++k) lanes_[k] = mixWord(lanes_[k], littleEndianWord(block + 8 * k));
}

void contentHash::add(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += n;
  // With 20 bytes pending and n = 50, 12 complete the block, 32 are hashed straight from data and
  // 6 become pending.
  if (pendingBytes_ > 0) {
    const size_t take = std::min(n, kBlock - pendingBytes_);
    std::memcpy(pending_ + pendingBytes_, p, take);
    pendingBytes_ += take;
    p += take;
    n -= take;
    // Going on with a short block would hash stale bytes and reset the count.
    if (pendingBytes_ < kBlock) return;
    addBlock(pending_);
    pendingBytes_ = 0;
  }
  for (; n >= kBlock; n -= kBlock, p += kBlock) addBlock(p);
  std::memcpy(pending_, p, n);
  pendingBytes_ = n;
}

std::uint64_t contentHash::digest() const {
  std::uint64_t h = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) +
                    rotateLeft(lanes_[2], 12) + rotateLeft(lanes_[3], 18);
  for (std::uint64_t lane : lanes_) h = (h ^ mixWord(0, lane)) * kPrime1 + kPrime4;
  h += total_;
  size_t k = 0;
  // 29 pending bytes go in as three words, then five single bytes.
  for (; k + 8 <= pendingBytes_; k += 8)
    h = rotateLeft(h ^ mixWord(0, littleEndianWord(pending_ + k)), 27) * kPrime1 + kPrime4;
  for (; k < pendingBytes_; ++k) h = rotateLeft(h ^ (pending_[k] * kPrime5), 11) * kPrime1;
  // Multiplication carries changes only towards higher bits; these shifts bring them back down.
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

// The outputs are written only on success.
bool digestOfFile(const char* path, std::uint64_t* digest, std::uint64_t* size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  contentHash hash;
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite the errno of the failed read.
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    hash.add(buffer.data(), static_cast<size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  *digest = hash.digest();
  *size = total;
  return true;
}
