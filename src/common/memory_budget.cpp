#include "common/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

/// The number after "key" in a "key value kB" file such as /proc/meminfo, in bytes; SIZE_MAX
/// when the file or key is missing.
std::size_t kilobytesField(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    unsigned long long kb = 0;
    if (fields >> kb) return static_cast<std::size_t>(kb) * 1024;
  }
  return SIZE_MAX;
}

/// The first number in a file (SIZE_MAX when it has none, e.g. "max").
std::size_t numberIn(const std::string& path) {
  std::ifstream in(path);
  unsigned long long n = 0;
  return in >> n ? static_cast<std::size_t>(n) : SIZE_MAX;
}

/// The control group's memory limit less its current use (cgroup v2); SIZE_MAX without one.
std::size_t controlGroupRoom() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "0::") != 0) continue;
    const std::string dir = "/sys/fs/cgroup" + line.substr(3);
    const std::size_t limit = numberIn(dir + "/memory.max");
    const std::size_t used = numberIn(dir + "/memory.current");
    if (limit == SIZE_MAX || used == SIZE_MAX) return SIZE_MAX;
    return limit > used ? limit - used : 0;
  }
  return SIZE_MAX;
}

/// The address-space limit less the address space held; SIZE_MAX without a limit.
std::size_t addressSpaceRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const std::size_t held = kilobytesField("/proc/self/status", "VmSize:");
  if (held == SIZE_MAX) return SIZE_MAX;
  const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
  return cap > held ? cap - held : 0;
}

}  // namespace

std::size_t memoryBudget() {
  const std::size_t available = kilobytesField("/proc/meminfo", "MemAvailable:");
  return std::min(
      {available == SIZE_MAX ? SIZE_MAX : available / 2, controlGroupRoom(), addressSpaceRoom()});
}
