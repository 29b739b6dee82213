#include "programs/analysis.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/memory_budget.h"
#include "common/parallel.h"
#include "common/runtime.h"
#include "estimation/voiced_mask.h"
#include "periphery/gamma_tone.h"

namespace {

/// Mean square of each 10-ms frame of x.
std::vector<double> frameEnergies(const float* x, int n, int frameShift) {
  std::vector<double> e(static_cast<size_t>(n / frameShift), 0.0);
  for (size_t j = 0; j < e.size(); ++j) {
    double sum = 0.0;
    for (int i = 0; i < frameShift; ++i) {
      const double v = x[j * frameShift + i];
      sum += v * v;
    }
    e[j] = sum / frameShift;
  }
  return e;
}

}  // namespace

std::vector<int> segmentStarts(const float* x, int numSample, int sampFreq, int spanFrames) {
  const int shift = sampFreq / 100;
  const int numFrame = numSample / shift;
  std::vector<int> starts = {0};
  if (numFrame <= spanFrames) return starts;
  const std::vector<double> e = frameEnergies(x, numSample, shift);
  // prefix[j]: energy of frames 0..j-1, for the sums over quiet-stretch windows.
  std::vector<double> prefix(e.size() + 1, 0.0);
  for (size_t j = 0; j < e.size(); ++j) prefix[j + 1] = prefix[j] + e[j];
  const int half = kQuietStretchFrames / 2;
  const auto stretchEnergy = [&](int centre) {
    const int lo = std::max(0, centre - half);
    const int hi = std::min(numFrame, centre + half + 1);
    return prefix[hi] - prefix[lo];
  };
  int start = 0;
  while (numFrame - start > spanFrames) {
    int best = start + spanFrames;
    double quietest = stretchEnergy(best);
    for (int cut = start + spanFrames - 1; cut >= start + spanFrames / 2; --cut) {
      const double energy = stretchEnergy(cut);
      if (energy < quietest) {
        quietest = energy;
        best = cut;
      }
    }
    starts.push_back(best);
    start = best;
  }
  return starts;
}

namespace {

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string findNetworkFileIn(const char* name, const networkSource& networks) {
  const std::string found = findNetworkFile(name);
  if (fileExists(found)) return found;
  for (const std::string& dir : networks.extraDirs) {
    const std::string extra = dir + "/" + name;
    if (fileExists(extra)) return extra;
  }
  return found;
}

namespace {

/// The estimation object of a program, its networks read from the files findNetworkFileIn picks.
std::unique_ptr<voicedMask> makeEstimation(const programSettings& settings,
                                           const featurePara& params,
                                           const networkSource& networks) {
  analysisSettings withoutNetworks = settings.analysis;
  withoutNetworks.loadNetworks = false;
  withoutNetworks.correlogramBlockFrames = kCorrelogramBlockFrames;
  auto estimation = std::make_unique<voicedMask>(params, withoutNetworks);
  if (!settings.analysis.loadNetworks) return estimation;
  const networkFileNames names = networkFilesFor(params.gtPara.nChan);
  const std::string su = findNetworkFileIn(names.singleUnit, networks);
  const std::string mu = findNetworkFileIn(names.multiUnit, networks);
  const std::string twoCF = findNetworkFileIn(names.twoCandidate, networks);
  estimation->readNet(su.c_str(), mu.c_str(), twoCF.c_str());
  return estimation;
}

}  // namespace

namespace {

/// The result of a signal of numFrame frames analysed with the channels of bank, no contour
/// yet.
analysisResult emptyResult(const voicedMask& estimation, const gammaToneFilterBank& bank,
                           int numFrame) {
  analysisResult r;
  r.nChan = estimation.nChan;
  r.numFrame = numFrame;
  r.sampFreq = estimation.sampFreq;
  for (int c = 0; c < bank.nChan; ++c) r.channelFrequencies.push_back(bank.filters[c]->cf);
  return r;
}

/// Appends the contours estimation holds for the segment that starts at frame firstFrame of
/// r's signal.
void appendContours(analysisResult& r, const voicedMask& estimation, int firstFrame) {
  const size_t unitsPerContour = static_cast<size_t>(r.numFrame) * r.nChan;
  for (int i = 0; i < estimation.numContour; ++i) {
    const contour& k = estimation.contours[i];
    std::vector<int> lags(static_cast<size_t>(r.numFrame), 0);
    std::vector<float> masks(unitsPerContour, 0.0f);
    for (const frameSpan& run : k.storedRuns(estimation.numFrame))
      for (int j = run.first; j < run.end; ++j) {
        const int frame = firstFrame + j;
        lags[frame] = k.pitch[j];
        if (lags[frame] > 0)
          for (int c = 0; c < r.nChan; ++c)
            masks[static_cast<size_t>(frame) * r.nChan + c] = k.masks[j][c];
      }
    r.lags.push_back(std::move(lags));
    r.masks.push_back(std::move(masks));
  }
}

}  // namespace

analysisResult resultOf(const voicedMask& estimation, const gammaToneFilterBank& bank) {
  analysisResult r = emptyResult(estimation, bank, estimation.numFrame);
  appendContours(r, estimation, 0);
  return r;
}

int runAnalysis(voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
                bool runEstimation, int verbose) {
  const int numFrame = numSample / (estimation.sampFreq / 100);
  estimation.numFrame = numFrame;
  estimation.newPitchPara(runEstimation);
  estimation.computeFeature(bank, x, numSample, verbose);
  if (runEstimation) estimation.dtmPitchMask();
  return numFrame;
}

namespace {

/// The segments of x and what every segment's analysis shares: the ideal pitch track and
/// the debug files of the run, as estimation held them when the run began.
class segmentRun {
 public:
  segmentRun(const voicedMask& estimation, const float* x, int numSample, int spanFrames)
      : x_(x),
        numSample_(numSample),
        shift_(estimation.sampFreq / 100),
        starts_(segmentStarts(x, numSample, estimation.sampFreq, spanFrames)),
        useIdeal_(estimation.useIdealPitch),
        ideal_(estimation.idealPitch),
        idealLength_(estimation.idealPitchLength),
        writeDebugFiles_(estimation.settings.writeDebugFiles) {
    const int numFrame = numSample / shift_;
    for (int s = 0; s < segments(); ++s)
      longestFrames_ =
          std::max(longestFrames_, (s + 1 < segments() ? starts_[s + 1] : numFrame) - starts_[s]);
  }

  int segments() const { return static_cast<int>(starts_.size()); }
  int firstFrame(int s) const { return starts_[s]; }

  /// Analyses segment s in analysis and bank.
  void analyse(voicedMask& analysis, gammaToneFilterBank& bank, int s, bool runEstimation,
               int verbose) const {
    const int firstSample = starts_[s] * shift_;
    const int endSample = s + 1 < segments() ? starts_[s + 1] * shift_ : numSample_;
    analysis.useIdealPitch = useIdeal_;
    if (ideal_ != nullptr) {
      analysis.idealPitch = ideal_ + std::min(starts_[s], idealLength_);
      analysis.idealPitchLength = std::max(0, idealLength_ - starts_[s]);
    }
    // The correlogram debug file shows a frame of the first segment; the cross-channel one
    // gets every segment's frames in turn (delivered).
    analysis.settings.writeDebugFiles = writeDebugFiles_ && s == 0;
    if (runEstimation) analysis.reserveProbabilities(longestFrames_);
    runAnalysis(analysis, bank, x_ + firstSample, endSample - firstSample, runEstimation, verbose);
  }

  /// Hands segment s, analysed in analysis, on in frame order.
  void deliver(voicedMask& analysis, int s,
               const std::function<void(const voicedMask&, int)>& segmentDone) const {
    if (writeDebugFiles_ && s > 0) analysis.writeCrossCorrDebugFile(true);
    segmentDone(analysis, starts_[s]);
  }

  /// Leaves estimation as the run found it.
  void restore(voicedMask& estimation) const {
    estimation.settings.writeDebugFiles = writeDebugFiles_;
    estimation.idealPitch = ideal_;
    estimation.idealPitchLength = idealLength_;
  }

 private:
  const float* x_;
  int numSample_;
  int shift_;
  std::vector<int> starts_;
  int useIdeal_;
  int* ideal_;
  int idealLength_;
  bool writeDebugFiles_;
  int longestFrames_ = 0;
};

/// Bytes one object holds while it analyses a segment of spanFrames frames: the probability
/// plane (with the estimation) and the cross-channel values, and for the rest of its stores,
/// its threads' stacks and allocator arenas an allowance measured on 60-s runs.
double segmentBytes(int nChan, int spanFrames, bool runEstimation, int threads) {
  constexpr double kOtherBytes = 128.0 * (1 << 20);
  constexpr double kThreadBytes = 72.0 * (1 << 20);
  const double plane =
      runEstimation ? static_cast<double>(spanFrames) * nChan * kProbLagCapacity * sizeof(float)
                    : 0.0;
  return plane + static_cast<double>(spanFrames) * sizeof(frameCross) + kOtherBytes +
         kThreadBytes * threads;
}

/// Segments analysed at once: one per thread and segment, at most kMostSegmentsAtOnce and as
/// many as memoryBudget() holds, at least 1.
int segmentWorkers(int segments, int nChan, int spanFrames, bool runEstimation) {
  const int most = std::min({analysisThreads(), segments, kMostSegmentsAtOnce});
  if (most <= 1) return 1;
  const int threadsEach = std::max(1, analysisThreads() / most);
  const double each = segmentBytes(nChan, spanFrames, runEstimation, threadsEach);
  const double budget = static_cast<double>(memoryBudget());
  return std::max(1, std::min(most, static_cast<int>(budget / each)));
}

/// Segments taken in order by the workers and handed on in order: a worker that finished a
/// segment waits until every earlier one is handed on, hands its own on and takes the next.
class segmentQueue {
 public:
  explicit segmentQueue(int segments) : segments_(segments) {}

  /// The next segment to analyse; -1 when none is left or a worker failed.
  int take() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_ || next_ == segments_ ? -1 : next_++;
  }
  /// Waits until segment s is the next to be handed on; false when a worker failed.
  bool awaitTurn(int s) {
    std::unique_lock<std::mutex> hold(lock_);
    turn_.wait(hold, [&] { return failed_ || delivered_ == s; });
    return !failed_;
  }
  void handedOn() {
    finish([&] { ++delivered_; });
  }
  /// Stops the other workers (the failure itself travels as an exception).
  void fail() {
    finish([&] { failed_ = true; });
  }

 private:
  template <class Change>
  void finish(Change change) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      change();
    }
    turn_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable turn_;
  int segments_;
  int next_ = 0;
  int delivered_ = 0;
  bool failed_ = false;
};

}  // namespace

void analyseSegments(voicedMask& estimation, gammaToneFilterBank& bank, const float* x,
                     int numSample, bool runEstimation, int spanFrames, int verbose,
                     const std::function<void(const voicedMask&, int)>& segmentDone,
                     const std::function<segmentAnalyser()>& makeAnalyser) {
  const segmentRun run(estimation, x, numSample, spanFrames);
  const int workers =
      makeAnalyser ? segmentWorkers(run.segments(), estimation.nChan, spanFrames, runEstimation)
                   : 1;
  if (workers == 1) {
    for (int s = 0; s < run.segments(); ++s) {
      run.analyse(estimation, bank, s, runEstimation, verbose);
      run.deliver(estimation, s, segmentDone);
    }
    run.restore(estimation);
    return;
  }
  // Made here, so that bad network files are refused before any segment starts.
  std::vector<segmentAnalyser> more;
  for (int w = 1; w < workers; ++w) more.push_back(makeAnalyser());
  const int threadsEach = std::max(1, analysisThreads() / workers);
  segmentQueue queue(run.segments());
  try {
    parallelFor(workers, workers, [&](int w, int) {
      const scopedAnalysisThreads share(threadsEach);
      voicedMask& analysis = w == 0 ? estimation : *more[w - 1].estimation;
      gammaToneFilterBank& ownBank = w == 0 ? bank : *more[w - 1].bank;
      try {
        for (int s = queue.take(); s >= 0; s = queue.take()) {
          run.analyse(analysis, ownBank, s, runEstimation, s == 0 ? verbose : 0);
          if (!queue.awaitTurn(s)) return;
          run.deliver(analysis, s, segmentDone);
          queue.handedOn();
        }
      } catch (...) {
        queue.fail();
        throw;
      }
    });
  } catch (...) {
    run.restore(estimation);
    throw;
  }
  run.restore(estimation);
}

analysisResult analyseSamples(const programSettings& settings, int nChan,
                              const std::vector<float>& samples, const networkSource& networks,
                              int spanFrames) {
  parseChannelCount(settings, std::to_string(nChan).c_str());
  const featurePara params = makeFeaturePara(settings, nChan);
  gammaToneFilterBank bank(params.gtPara);
  std::unique_ptr<voicedMask> estimation = makeEstimation(settings, params, networks);
  const int numSample = static_cast<int>(samples.size());
  analysisResult r = emptyResult(*estimation, bank, numSample / (settings.sampFreq / 100));
  analyseSegments(
      *estimation, bank, samples.data(), numSample, true, spanFrames, 0,
      [&](const voicedMask& analysis, int firstFrame) { appendContours(r, analysis, firstFrame); },
      [&] {
        return segmentAnalyser{makeEstimation(settings, params, networks),
                               std::make_unique<gammaToneFilterBank>(params.gtPara)};
      });
  return r;
}
