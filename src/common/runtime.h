// Run-time choices that change how the analysis is computed, never what it computes.
//
//   HARMEX_EXACT=1    the exact arithmetic path: results byte-identical to the plain,
//                     single-threaded order of operations. Otherwise the fast path, whose
//                     rounding may differ within the agreement its tests hold.
//   HARMEX_THREADS=N  worker threads of the analysis (1: single-threaded). Default: the
//                     cores this process may run on. Results do not depend on it. Threads
//                     that wait for work sleep (common/parallel.h), so runs that share the
//                     cores do not slow each other down beyond their share.
#ifndef HARMEX_COMMON_RUNTIME_H
#define HARMEX_COMMON_RUNTIME_H

#include <sched.h>

#include <cstdlib>
#include <cstring>

/// True when HARMEX_EXACT is set to "1"; read once per process.
inline bool exactArithmetic() {
  static const bool exact = [] {
    const char* v = std::getenv("HARMEX_EXACT");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return exact;
}

/// The cores this process may run on (its affinity mask), at least 1.
inline int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

/// Worker threads of the analysis in this process: HARMEX_THREADS when it is a whole number
/// from 1 to 1024, else the available cores; read once per process.
inline int defaultAnalysisThreads() {
  static const int threads = [] {
    const char* v = std::getenv("HARMEX_THREADS");
    if (v != nullptr && *v != '\0') {
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      if (*end == '\0' && n >= 1 && n <= 1024) return static_cast<int>(n);
    }
    return availableCores();
  }();
  return threads;
}

namespace runtimeDetail {
/// The calling thread's share of the threads (0: the process's default).
inline int& threadShare() {
  thread_local int share = 0;
  return share;
}
}  // namespace runtimeDetail

/// Worker threads of the analysis the calling thread runs: its share while a
/// scopedAnalysisThreads holds one, else defaultAnalysisThreads().
inline int analysisThreads() {
  const int share = runtimeDetail::threadShare();
  return share > 0 ? share : defaultAnalysisThreads();
}

/// Gives the calling thread a share of `threads` worker threads (at least 1) for its
/// lifetime, as when several analyses run at once, each on a part of the threads.
class scopedAnalysisThreads {
 public:
  explicit scopedAnalysisThreads(int threads) : saved_(runtimeDetail::threadShare()) {
    runtimeDetail::threadShare() = threads > 1 ? threads : 1;
  }
  ~scopedAnalysisThreads() { runtimeDetail::threadShare() = saved_; }
  scopedAnalysisThreads(const scopedAnalysisThreads&) = delete;
  scopedAnalysisThreads& operator=(const scopedAnalysisThreads&) = delete;

 private:
  int saved_;
};

#endif
