#include "io/temporary_files.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/content_hash.h"

namespace {

/// Temporaries open at once in a process: a run's result set and dumps, with room to spare.
constexpr int kTemporarySlots = 64;
/// Hex digits of the key in a temporary's name.
constexpr int kKeyDigits = 12;

/// A fixed table, filled before a temporary is created and read by the signal handler, which
/// may neither allocate nor lock: a slot's path is complete before its state says so.
enum slotState : int { kFree = 0, kClaimed = 1, kArmed = 2 };
struct temporarySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
temporarySlot slots[kTemporarySlots];

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const std::string& hostName() {
  static const std::string name = [] {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
    return std::string(buf);
  }();
  return name;
}

/// ".hx<key>.": the start of every temporary name of target on this machine.
std::string temporaryPrefix(const std::string& target) {
  contentHash hash;
  const std::string file = fileOf(target);
  hash.add(file.data(), file.size() + 1);  // with its terminating NUL, as a separator
  hash.add(hostName().data(), hostName().size());
  char key[kKeyDigits + 1];
  std::snprintf(key, sizeof key, "%012llx",
                static_cast<unsigned long long>(hash.digest() >> (64 - 4 * kKeyDigits)));
  return std::string(".hx") + key + ".";
}

/// The pid in a temporary's name after its prefix ("<pid>.<n>.tmp"), or 0.
pid_t pidOf(const char* rest) {
  char* end = nullptr;
  const long pid = std::strtol(rest, &end, 10);
  if (end == rest || *end != '.' || pid <= 0 || pid > INT_MAX) return 0;
  const size_t length = std::strlen(end);
  const bool endsAsTemporary = length >= 4 && std::strcmp(end + length - 4, ".tmp") == 0;
  return endsAsTemporary ? static_cast<pid_t>(pid) : 0;
}

void removeOnSignal(int sig) {
  removeTemporariesNow();
  // The handler was installed with SA_RESETHAND and SA_NODEFER: the signal's default action
  // is back in force and the signal not blocked, so this ends the process at once.
  raise(sig);
}

}  // namespace

std::string newTemporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return directoryOf(target) + "/" + temporaryPrefix(target) + std::to_string(getpid()) + "." +
         std::to_string(counter++) + ".tmp";
}

void removeStaleTemporaries(const std::string& target) {
  const std::string dir = directoryOf(target);
  const std::string prefix = temporaryPrefix(target);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const pid_t pid = pidOf(e->d_name + prefix.size());
    if (pid == 0 || pid == getpid()) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) unlink((dir + "/" + e->d_name).c_str());
  }
  closedir(d);
}

int rememberTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int k = 0; k < kTemporarySlots; ++k) {
    int expected = kFree;
    if (!slots[k].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(slots[k].path, path.c_str(), path.size() + 1);
    slots[k].state.store(kArmed, std::memory_order_release);
    return k;
  }
  return -1;
}

void forgetTemporary(int slot) {
  if (slot >= 0) slots[slot].state.store(kFree, std::memory_order_release);
}

void removeTemporariesNow() {
  for (temporarySlot& s : slots)
    if (s.state.load(std::memory_order_acquire) == kArmed) unlink(s.path);
}

void removeTemporariesOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous;
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &action, nullptr);
  }
}
