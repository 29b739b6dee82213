// Runs fn(i) for i = 0 .. n-1 on a few threads. Callers write results only to slot i, so the
// outcome does not depend on the scheduling.
#ifndef HARMEX_TOOLS_TRAIN_PARALLEL_H
#define HARMEX_TOOLS_TRAIN_PARALLEL_H

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

template <typename Fn>
void parallelFor(int n, int threads, Fn fn) {
  std::atomic<int> next(0);
  std::mutex failureLock;
  std::exception_ptr failure;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&]() {
      try {
        for (int i; (i = next++) < n;) fn(i);
      } catch (...) {
        // The first failure is rethrown to the caller; the other workers stop taking items.
        next = n;
        const std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = std::current_exception();
      }
    });
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

#endif
