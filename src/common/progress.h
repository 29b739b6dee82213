// Console progress of a run. The progress texts of the analysis ("Computing Envelope", its
// dots, the pass numbers of the estimation) go to standard output as they always have, but
// are flushed at once, so that a pipe or a log file receives them as they happen. When
// standard error is a terminal, a percentage of the whole run trails them there: it is
// written after the cursor and erased before the next text, so it never mixes into what
// standard output shows.
#ifndef HARMEX_COMMON_PROGRESS_H
#define HARMEX_COMMON_PROGRESS_H

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace progressDetail {

struct state {
  std::mutex lock;
  bool terminal = isatty(2) == 1;
  double featureShare = 1.0;  ///< share of the run taken by the features; the rest: estimation
  int shownPercent = -1;      ///< -1: nothing shown
};

inline state& current() {
  static state s;
  return s;
}

/// "\033[K" erases from the cursor to the end of the line.
inline void erase(state& s) {
  if (s.shownPercent < 0) return;
  std::fputs("\033[K", stderr);
  s.shownPercent = -1;
}

/// Writes " NN%" after the cursor and moves the cursor back, so the next text overwrites it.
inline void show(state& s, double fraction) {
  if (!s.terminal) return;
  const double clamped = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
  const int percent = static_cast<int>(clamped * 100.0);
  if (percent == s.shownPercent) return;
  erase(s);
  std::fprintf(stderr, " %3d%%\b\b\b\b\b", percent);
  std::fflush(stderr);
  s.shownPercent = percent;
}

}  // namespace progressDetail

/// Share of a harmex run's time that the features take (the estimation takes the rest).
constexpr double kFeatureShareOfRun = 0.65;

/// Share (0 to 1) of a run's time that the feature computation takes; the estimation takes
/// the rest. 1 for a program that runs no estimation.
inline void setProgressFeatureShare(double share) {
  progressDetail::state& s = progressDetail::current();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.featureShare = share;
}

/// Prints text on standard output (not a format) and flushes it.
inline void progressText(const char* text) {
  progressDetail::state& s = progressDetail::current();
  const std::lock_guard<std::mutex> hold(s.lock);
  progressDetail::erase(s);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

/// Prints text as progressText does, then shows the run's percentage with done of total
/// steps of the feature computation finished.
inline void progressFeatureText(const char* text, int done, int total) {
  progressText(text);
  progressDetail::state& s = progressDetail::current();
  const std::lock_guard<std::mutex> hold(s.lock);
  progressDetail::show(s, s.featureShare * done / (total > 0 ? total : 1));
}

/// Prints text as progressText does, then shows the run's percentage with done of an
/// expected total of estimation steps finished (a run may take more steps than expected: the
/// percentage then stays just below 100).
inline void progressEstimationText(const char* text, int done, int expected) {
  progressText(text);
  progressDetail::state& s = progressDetail::current();
  const std::lock_guard<std::mutex> hold(s.lock);
  double f = static_cast<double>(done) / (expected > 0 ? expected : 1);
  if (f > 0.99) f = 0.99;
  progressDetail::show(s, s.featureShare + (1.0 - s.featureShare) * f);
}

/// Erases the percentage, at the end of a run.
inline void progressFinished() {
  progressDetail::state& s = progressDetail::current();
  const std::lock_guard<std::mutex> hold(s.lock);
  progressDetail::erase(s);
  std::fflush(stderr);
}

#endif
