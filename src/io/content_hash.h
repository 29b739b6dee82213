// A 64-bit digest of a byte stream, fed in pieces of any size as the bytes are written, so that
// a file's digest costs no second pass over it. It tells files apart (a result file of another
// run, a file cut short); it is no protection against deliberate forgery. Words are read
// little-endian whatever the machine, so a digest recorded on one machine holds on another.
#ifndef HARMEX_IO_CONTENT_HASH_H
#define HARMEX_IO_CONTENT_HASH_H

#include <cstddef>
#include <cstdint>

class contentHash {
 public:
  /// Adds n bytes at data to the stream hashed so far.
  void add(const void* data, size_t n);
  /// The digest of every byte added so far (more may be added afterwards).
  std::uint64_t digest() const;

 private:
  static constexpr size_t kBlock = 32;  ///< bytes per step: four lanes of one 8-byte word
  void addBlock(const unsigned char* block);
  std::uint64_t lanes_[4] = {0x60ea27eeadc0b5d6u, 0xc2b2ae3d27d4eb4fu, 0u, 0x61c8864e7a143579u};
  unsigned char pending_[kBlock] = {};
  size_t pendingBytes_ = 0;
  std::uint64_t total_ = 0;
};

/// The digest of a whole file's bytes; false (errno set) when it cannot be read.
bool digestOfFile(const char* path, std::uint64_t* digest, std::uint64_t* size);

#endif
