#include "common/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/// One loop handed to a team.
struct loopJob {
  const std::function<void(int, int)>* body = nullptr;
  int n = 0;
  int workers = 1;
};

/// Worker w's share of job: the w-th of job.workers contiguous ranges.
void runShare(const loopJob& job, int w) {
  const int q = job.n / job.workers;
  const int r = job.n % job.workers;
  const int first = w * q + std::min(w, r);
  const int end = first + q + (w < r ? 1 : 0);
  for (int i = first; i < end; ++i) (*job.body)(i, w);
}

/// The helper threads of one calling thread. Each helper sleeps on its own condition until it
/// is handed a loop, so a loop wakes only the helpers it needs.
class team {
 public:
  team() = default;
  team(const team&) = delete;
  team& operator=(const team&) = delete;

  ~team() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    for (auto& h : helpers_) h->wake.notify_one();
    for (auto& h : helpers_) h->thread.join();
  }

  void run(const loopJob& job) {
    addHelpers(job.workers - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = job;
      pending_ = job.workers - 1;
      error_ = nullptr;
      ++loop_;
      for (int w = 1; w < job.workers; ++w) helpers_[w - 1]->loop = loop_;
    }
    for (int w = 1; w < job.workers; ++w) helpers_[w - 1]->wake.notify_one();
    std::exception_ptr own;
    try {
      runShare(job, 0);
    } catch (...) {
      own = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    if (own) std::rethrow_exception(own);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct helper {
    std::condition_variable wake;
    unsigned long loop = 0;  ///< the last loop handed to this helper
    std::thread thread;
  };

  void addHelpers(int count) {
    while (static_cast<int>(helpers_.size()) < count) {
      helpers_.push_back(std::make_unique<helper>());
      helper* h = helpers_.back().get();
      const int w = static_cast<int>(helpers_.size());
      h->thread = std::thread([this, h, w] { serve(*h, w); });
    }
  }

  void serve(helper& h, int w) {
    unsigned long done = 0;
    for (;;) {
      loopJob job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        h.wake.wait(lock, [&] { return stopping_ || h.loop != done; });
        if (stopping_) return;
        done = h.loop;
        job = job_;
      }
      std::exception_ptr error;
      try {
        runShare(job, w);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (error && !error_) error_ = error;
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::unique_ptr<helper>> helpers_;
  loopJob job_;
  unsigned long loop_ = 0;
  int pending_ = 0;
  std::exception_ptr error_;
  bool stopping_ = false;
};

/// The calling thread's teams, one per depth of loops nested in the caller's own share (a
/// loop in a helper's share is the helper's own). A child process forked from a process with
/// teams inherits them without their threads; it leaves the inherited teams alone (their
/// locks may have been held at the fork) and makes new ones.
class ownTeams {
 public:
  /// The team for a loop started at the current depth, which lasts as long as this.
  class use {
   public:
    use() : depth_(state().depth++) {}
    ~use() { --state().depth; }
    use(const use&) = delete;
    use& operator=(const use&) = delete;
    team& get() {
      threadState& s = state();
      if (s.teams.size() <= static_cast<size_t>(depth_)) s.teams.resize(depth_ + 1);
      if (s.teams[depth_] == nullptr) s.teams[depth_] = std::make_unique<team>();
      return *s.teams[depth_];
    }

   private:
    int depth_;
  };

 private:
  struct threadState {
    std::vector<std::unique_ptr<team>> teams;
    int depth = 0;
    pid_t owner = 0;
  };
  static threadState& state() {
    thread_local threadState s;
    const pid_t pid = getpid();
    if (s.owner != pid) {
      for (auto& t : s.teams) static_cast<void>(t.release());
      s.teams.clear();
      s.owner = pid;
    }
    return s;
  }
};

}  // namespace

void parallelFor(int n, int threads, const std::function<void(int i, int worker)>& body) {
  const int workers = std::max(1, std::min(threads, n));
  if (workers == 1) {
    for (int i = 0; i < n; ++i) body(i, 0);
    return;
  }
  ownTeams::use teamInUse;
  teamInUse.get().run(loopJob{&body, n, workers});
}
