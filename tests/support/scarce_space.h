// A directory whose disk runs full: a small tmpfs mounted on it when the tests may mount (as
// root), else a limit on the size of every file this process and its children write
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write beyond it fails instead of killing).
// Either way a program writing there meets a failing write, as on a full disk.
#ifndef HARMEX_TESTS_SUPPORT_SCARCE_SPACE_H
#define HARMEX_TESTS_SUPPORT_SCARCE_SPACE_H

#include <cstddef>
#include <filesystem>
#include <string>

namespace hxtest {

class scarceSpace {
 public:
  /// dir must exist and be empty; files written there before exhaust() keep their space.
  explicit scarceSpace(const std::filesystem::path& dir);
  /// Unmounts the tmpfs (its files go with it) or lifts the limit.
  ~scarceSpace();
  scarceSpace(const scarceSpace&) = delete;
  scarceSpace& operator=(const scarceSpace&) = delete;

  /// Leaves about freeBytes for new data; false when that could not be arranged.
  bool exhaust(size_t freeBytes);
  /// The system's reason a write then fails with, as strerror gives it.
  std::string reason() const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool limited_ = false;
};

}  // namespace hxtest

#endif
