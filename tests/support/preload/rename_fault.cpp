// Preloaded into a program under test (LD_PRELOAD): after the program's N-th successful
// rename, HX_RENAME_KILL=N ends it with SIGKILL and HX_RENAME_STOP=N stops it with SIGSTOP,
// so a test can end or pause a run exactly between two of the renames that put its files
// into place.
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace {

int countFrom(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::atoi(value) : 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using renameFunction = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<renameFunction>(dlsym(RTLD_NEXT, "rename"));
  static std::atomic<int> done{0};
  const int status = next(from, to);
  if (status != 0) return status;
  const int count = ++done;
  if (count == countFrom("HX_RENAME_KILL")) raise(SIGKILL);
  if (count == countFrom("HX_RENAME_STOP")) raise(SIGSTOP);
  return status;
}
