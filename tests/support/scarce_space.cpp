/*
 * Makes writes fail for lack of room in one of two ways, chosen once by whether the constructor's
 * mount succeeds. mounted_ then decides how exhaust() works and which error reason() names. Files
 * that must be kept are written before exhaust(), which uses up the remaining room.
 */
#include "support/scarce_space.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hxtest {

namespace {

/// Size of the tmpfs: room for the earlier files a test keeps there.
const char kTmpfsOptions[] = "size=1m";

}  // namespace

scarceSpace::scarceSpace(const std::filesystem::path& dir) : dir_(dir) {
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, kTmpfsOptions) == 0;
}

scarceSpace::~scarceSpace() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  if (limited_) {
    const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    signal(SIGXFSZ, SIG_DFL);
  }
}

bool scarceSpace::exhaust(size_t freeBytes) {
  if (!mounted_) {
    signal(SIGXFSZ, SIG_IGN);  // inherited by the programs the test starts
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered, and it applies to each file separately, not to their total.
    limit.rlim_cur = freeBytes;
    limited_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    return limited_;
  }
  const std::string filler = (dir_ / ".filler").string();
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::vector<char> block(4096, 'x');
  off_t size = 0;
  // Fills the tmpfs until a write fails or falls short; a failed open ends the loop at once with
  // size 0.
  while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
    size += static_cast<off_t>(block.size());
  // Cutting the filler's tail frees the room: 1048576 bytes written with freeBytes 8192 keeps
  // 1040384. A request as large as the filler empties it.
  const off_t keep =
      size > static_cast<off_t>(freeBytes) ? size - static_cast<off_t>(freeBytes) : 0;
  const bool truncated = ftruncate(fd, keep) == 0;
  close(fd);
  return fd >= 0 && size > 0 && truncated;
}

std::string scarceSpace::reason() const { return std::strerror(mounted_ ? ENOSPC : EFBIG); }

}  // namespace hxtest
