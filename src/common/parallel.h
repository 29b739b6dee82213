// Loops shared among threads, with a static split: which thread computes an iteration depends
// only on the iteration count and the thread count, never on timing. The threads that help a
// caller are its own (each calling thread has a team, kept for its next loops), so that loops
// may run at once on several threads, and loops nested in loops use teams of their own.
//
// Threads that wait for work sleep instead of spinning: the CPU time of a run does not grow
// with its thread count, and runs that share the cores do not take each other's time.
#ifndef HARMEX_COMMON_PARALLEL_H
#define HARMEX_COMMON_PARALLEL_H

#include <functional>

/// Runs body(i, worker) for every i in [0, n) on min(threads, n) workers, worker 0 being the
/// calling thread: worker w takes the w-th of that many contiguous ranges, the first n % workers
/// of them one iteration longer. Returns when every iteration is done. A worker whose iteration
/// throws skips the rest of its range; once every worker has stopped, the exception (one of
/// them, if several throw) is rethrown here.
void parallelFor(int n, int threads, const std::function<void(int i, int worker)>& body);

#endif
