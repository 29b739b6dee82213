// Run-time choices that change how the analysis is computed, never what it computes.
//
//   HARMEX_EXACT=1    the exact arithmetic path: results byte-identical to the plain,
//                     single-threaded order of operations. Otherwise the fast path, whose
//                     rounding may differ within the agreement its tests hold.
//   HARMEX_THREADS=N  worker threads of the analysis (1: single-threaded). Default: the
//                     cores this process may run on. Results do not depend on it.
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

/// Worker threads of the analysis: HARMEX_THREADS when it is a whole number from 1 to 1024,
/// else the available cores; read once per process.
inline int analysisThreads() {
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

#endif
