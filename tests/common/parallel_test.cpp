// Loops shared among threads: the static split, loops run at once and nested, errors carried
// back to the caller, and loops in a child forked after the parent's teams started.
#include "common/parallel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, SplitsIterationsIntoContiguousRangesOnePerWorker) {
  struct splitCase {
    int n;
    int threads;
    std::vector<int> firstOfWorker;  ///< first iteration of each worker, then n
  };
  const splitCase cases[] = {
      {0, 4, {0}},
      {1, 4, {0, 1}},
      {5, 1, {0, 5}},
      {10, 4, {0, 3, 6, 8, 10}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6, 7}},
      {3, 16, {0, 1, 2, 3}},
  };
  for (const splitCase& c : cases) {
    std::vector<int> worker(static_cast<size_t>(c.n), -1);
    std::vector<std::thread::id> who(static_cast<size_t>(c.n));
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.n));
    parallelFor(c.n, c.threads, [&](int i, int w) {
      worker[i] = w;
      who[i] = std::this_thread::get_id();
      ++runs[i];
    });
    const int workers = static_cast<int>(c.firstOfWorker.size()) - 1;
    for (int w = 0; w < workers; ++w)
      for (int i = c.firstOfWorker[w]; i < c.firstOfWorker[w + 1]; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << c.n << " on " << c.threads << ", iteration " << i;
        EXPECT_EQ(worker[i], w) << c.n << " on " << c.threads << ", iteration " << i;
        // Worker 0 is the caller; every other worker is a thread of its own.
        EXPECT_EQ(who[i] == std::this_thread::get_id(), w == 0) << "iteration " << i;
        if (i > 0 && worker[i - 1] != w) {
          EXPECT_NE(who[i], who[i - 1]) << "iteration " << i;
        }
      }
  }
}

// Several threads run loops at once, each with a loop nested in every iteration; every
// iteration of every loop runs exactly once.
TEST(ParallelFor, LoopsRunAtOnceAndNestedFromSeveralThreads) {
  constexpr int kCallers = 4, kOuter = 6, kInner = 50, kRounds = 20;
  std::vector<std::atomic<long>> sums(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        parallelFor(kOuter, 3, [&](int, int) {
          parallelFor(kInner, 2, [&](int i, int) { sums[t] += i + 1; });
        });
    });
  for (std::thread& c : callers) c.join();
  for (int t = 0; t < kCallers; ++t)
    EXPECT_EQ(sums[t].load(), static_cast<long>(kRounds) * kOuter * kInner * (kInner + 1) / 2) << t;
}

TEST(ParallelFor, RethrowsAnIterationsErrorAndStaysUsable) {
  // 8 iterations on 4 workers: a worker stops at its failing iteration, the others finish.
  struct failCase {
    int thrower;  ///< the failing iteration
    int done;     ///< iterations completed
  };
  for (const failCase c : {failCase{0, 6}, failCase{7, 7}}) {  // the caller's share, a helper's
    std::atomic<int> done{0};
    EXPECT_THROW(parallelFor(8, 4,
                             [&](int i, int) {
                               if (i == c.thrower) throw std::runtime_error("iteration failed");
                               ++done;
                             }),
                 std::runtime_error)
        << c.thrower;
    EXPECT_EQ(done.load(), c.done) << "thrower " << c.thrower;
  }
  std::atomic<int> after{0};
  parallelFor(8, 4, [&](int, int) { ++after; });
  EXPECT_EQ(after.load(), 8);
}

// A child forked after the parent's loops inherits no helper threads; its loops must not wait
// for them.
TEST(ParallelFor, ChildProcessRunsLoopsAfterAFork) {
  std::atomic<int> parent{0};
  parallelFor(8, 4, [&](int, int) { ++parent; });
  ASSERT_EQ(parent.load(), 8);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a loop waiting for an inherited helper would hang
    std::atomic<int> child{0};
    parallelFor(8, 4, [&](int, int) { ++child; });
    _exit(child == 8 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
