#include "programs/analysis.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/capacity.h"
#include "common/memory_budget.h"
#include "common/parallel.h"
#include "common/progress.h"
#include "common/runtime.h"
#include "common/sample_level.h"
#include "estimation/voiced_mask.h"
#include "io/file_util.h"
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
  const int shift = frameStepSamples(sampFreq);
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

std::string findNetworkFileIn(const char* name, const networkSource& networks) {
  const std::string found = findNetworkFile(name);
  if (pathExists(found)) return found;
  for (const std::string& dir : networks.extraDirs) {
    const std::string extra = dir + "/" + name;
    if (pathExists(extra)) return extra;
  }
  return found;
}

std::string findRangeNetworkFileIn(const char* name, bool wide, const networkSource& networks) {
  if (wide) {
    const std::string sibling = wideNetworkName(name);
    const std::string found = findNetworkFileIn(sibling.c_str(), networks);
    if (pathExists(found)) return found;
  }
  return findNetworkFileIn(name, networks);
}

namespace {

/// The estimation object of a program, its networks read from the files the programs' search
/// and then networks' extra directories give; a file found nowhere is refused naming every
/// place searched.
std::unique_ptr<voicedMask> makeEstimation(const programSettings& settings,
                                           const featurePara& params,
                                           const networkSource& networks) {
  analysisSettings withoutNetworks = settings.analysis;
  withoutNetworks.loadNetworks = false;
  withoutNetworks.correlogramBlockFrames = kCorrelogramBlockFrames;
  withoutNetworks.printPasses = false;
  auto estimation = std::make_unique<voicedMask>(params, withoutNetworks);
  if (settings.analysis.loadNetworks) estimation->readNetworks(networks.extraDirs);
  return estimation;
}

}  // namespace

namespace {

/// The result of a signal of numFrame frames analysed with the channels of bank, no contour
/// yet.
analysisResult emptyResult(const voicedMask& estimation, const gammaToneFilterBank& bank,
                           int numFrame) {
  analysisResult r;
  r.result.nChan = estimation.nChan;
  r.result.numFrame = numFrame;
  r.sampFreq = estimation.sampFreq;
  for (int c = 0; c < bank.nChan; ++c) r.channelFrequencies.push_back(bank.filters[c]->cf);
  return r;
}

}  // namespace

analysisResult resultOf(const voicedMask& estimation, const gammaToneFilterBank& bank) {
  analysisResult r = emptyResult(estimation, bank, estimation.numFrame);
  r.result.contours = contoursOf(estimation, 0);
  return r;
}

int runAnalysis(voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
                bool runEstimation, int verbose) {
  const int numFrame = numSample / frameStepSamples(estimation.sampFreq);
  estimation.numFrame = numFrame;
  estimation.newPitchPara(runEstimation);
  estimation.computeFeature(bank, x, numSample, verbose);
  if (runEstimation) estimation.dtmPitchMask();
  return numFrame;
}

namespace {

/// The segments of x and what every segment's analysis shares: the ideal pitch track and
/// the settings of the run, as estimation held them when the run began.
class segmentRun {
 public:
  segmentRun(const voicedMask& estimation, const float* x, int numSample, int spanFrames)
      : x_(x),
        numSample_(numSample),
        shift_(frameStepSamples(estimation.sampFreq)),
        starts_(segmentStarts(x, numSample, estimation.sampFreq, spanFrames)),
        useIdeal_(estimation.useIdealPitch),
        ideal_(estimation.idealPitch),
        idealLength_(estimation.idealPitchLength),
        settings_(estimation.settings) {
    const int numFrame = numSample / shift_;
    for (int s = 0; s < segments(); ++s)
      longestFrames_ = std::max(longestFrames_, frameEnd(s, numFrame) - starts_[s]);
  }

  int segments() const { return static_cast<int>(starts_.size()); }
  int firstFrame(int s) const { return starts_[s]; }
  const analysisSettings& settings() const { return settings_; }

  /// Analyses segment s in analysis and bank; quiet shows no progress texts.
  void analyse(voicedMask& analysis, gammaToneFilterBank& bank, int s, bool runEstimation,
               int verbose, bool quiet) const {
    const int firstSample = starts_[s] * shift_;
    const int endSample = s + 1 < segments() ? starts_[s + 1] * shift_ : numSample_;
    analysis.useIdealPitch = useIdeal_;
    if (ideal_ != nullptr) {
      analysis.idealPitch = ideal_ + std::min(starts_[s], idealLength_);
      analysis.idealPitchLength = std::max(0, idealLength_ - starts_[s]);
    }
    // The correlogram debug file shows a frame of the first segment.
    analysis.settings.writeDebugFiles = settings_.writeDebugFiles && s == 0;
    analysis.settings.printPasses = settings_.printPasses && !quiet;
    // A plane for the longest segment from the start, so that later segments reuse it.
    if (runEstimation) analysis.reserveProbabilities(longestFrames_);
    runAnalysis(analysis, bank, x_ + firstSample, endSample - firstSample, runEstimation,
                quiet ? 0 : verbose);
  }

  /// Leaves estimation as the run found it.
  void restore(voicedMask& estimation) const {
    estimation.settings = settings_;
    estimation.idealPitch = ideal_;
    estimation.idealPitchLength = idealLength_;
  }

 private:
  int frameEnd(int s, int numFrame) const { return s + 1 < segments() ? starts_[s + 1] : numFrame; }
  const float* x_;
  int numSample_;
  int shift_;
  std::vector<int> starts_;
  int useIdeal_;
  int* ideal_;
  int idealLength_;
  analysisSettings settings_;
  int longestFrames_ = 0;
};

/// Bytes one object holds while it analyses a segment of spanFrames frames: the probability
/// plane (with the estimation) and the cross-channel values, and for the rest of its stores,
/// its threads' stacks and allocator arenas an allowance measured on 60-s runs.
double segmentBytes(int nChan, int probSlots, int spanFrames, bool runEstimation, int threads) {
  constexpr double kOtherBytes = 128.0 * (1 << 20);
  constexpr double kThreadBytes = 72.0 * (1 << 20);
  const double plane =
      runEstimation ? static_cast<double>(spanFrames) * nChan * probSlots * sizeof(float) : 0.0;
  return plane + static_cast<double>(spanFrames) * sizeof(frameCross) + kOtherBytes +
         kThreadBytes * threads;
}

/// Segments analysed at once: one per thread and segment, at most kMostSegmentsAtOnce and as
/// many as memoryBudget() holds, at least 1.
int segmentWorkers(int segments, int nChan, int probSlots, int spanFrames, bool runEstimation) {
  const int most = std::min({analysisThreads(), segments, kMostSegmentsAtOnce});
  if (most <= 1) return 1;
  const int threadsEach = std::max(1, analysisThreads() / most);
  const double each = segmentBytes(nChan, probSlots, spanFrames, runEstimation, threadsEach);
  const double budget = static_cast<double>(memoryBudget());
  return std::max(1, std::min(most, static_cast<int>(budget / each)));
}

/// Share of a segment's analysis done when step is.
double shareOfSegment(const analysisStep& step) {
  const double f = static_cast<double>(step.done) / std::max(step.expected, 1);
  if (step.stage == analysisStep::features) return kFeatureShareOfRun * std::min(f, 1.0);
  return kFeatureShareOfRun + (1.0 - kFeatureShareOfRun) * std::min(f, 0.99);
}

/// Thrown into a worker's analysis once the run has stopped, to end it early.
struct runStopped {};

/// Segments taken in order by the workers and handed on in order by the calling thread: a
/// worker that finished a segment waits until it is handed on before it takes the next one.
class segmentQueue {
 public:
  explicit segmentQueue(int segments)
      : holder_(static_cast<size_t>(segments), nullptr), steps_(static_cast<size_t>(segments)) {}

  /// Worker: the next segment to analyse; -1 when none is left or the run stopped.
  int take() {
    std::lock_guard<std::mutex> hold(lock_);
    return stopped_ || next_ == static_cast<int>(holder_.size()) ? -1 : next_++;
  }
  /// Worker: segment s is analysed in analysis; returns once it is handed on, false when the
  /// run stopped.
  bool analysed(int s, const voicedMask& analysis) {
    std::unique_lock<std::mutex> hold(lock_);
    holder_[s] = &analysis;
    changed_.notify_all();
    changed_.wait(hold, [&] { return stopped_ || handedOn_ > s; });
    return !stopped_;
  }
  /// Worker: a step of segment s's analysis is done, share of the segment (0 to 1).
  void step(int s, double share) {
    std::lock_guard<std::mutex> hold(lock_);
    steps_[s].push_back(share);
    changed_.notify_all();
  }
  /// Calling thread: the object that holds segment s once it is analysed, null when the run
  /// stopped; meanwhile calls progressed with the share of every step of segment s, in order.
  const voicedMask* awaitAnalysed(int s, const std::function<void(double)>& progressed) {
    std::unique_lock<std::mutex> hold(lock_);
    for (size_t shown = 0;;) {
      while (!stopped_ && shown < steps_[s].size()) {
        const double share = steps_[s][shown++];
        if (!progressed) continue;
        hold.unlock();
        progressed(share);
        hold.lock();
      }
      if (stopped_) return nullptr;
      if (holder_[s] != nullptr && shown == steps_[s].size()) break;
      changed_.wait(hold);
    }
    std::vector<double>().swap(steps_[s]);
    return holder_[s];
  }
  /// Calling thread: segment s is handed on.
  void handedOn(int s) {
    std::lock_guard<std::mutex> hold(lock_);
    handedOn_ = s + 1;
    changed_.notify_all();
  }
  /// Stops the run with error (the first one is kept; runStopped is not an error).
  void stop(std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!error_) error_ = error;
    stopped_ = true;
    changed_.notify_all();
  }
  bool stopped() {
    std::lock_guard<std::mutex> hold(lock_);
    return stopped_;
  }
  std::exception_ptr error() const { return error_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<const voicedMask*> holder_;
  std::vector<std::vector<double>> steps_;  ///< steps_[s]: shares of segment s's steps
  int next_ = 0;
  int handedOn_ = 0;
  bool stopped_ = false;
  std::exception_ptr error_;
};

/// Runs body, stopping queue with what it throws (runStopped only stops).
template <class Body>
void stoppingOnError(segmentQueue& queue, Body body) {
  try {
    body();
  } catch (const runStopped&) {
    queue.stop(nullptr);
  } catch (...) {
    queue.stop(std::current_exception());
  }
}

/// The segments of run analysed at once in analysers[w] by helper threads 1..workers, handed
/// on by the calling thread.
void analyseAtOnce(const segmentRun& run,
                   std::vector<std::pair<voicedMask*, gammaToneFilterBank*>>& analysers,
                   bool runEstimation, int verbose,
                   const std::function<void(const voicedMask&, int)>& segmentDone,
                   const std::function<void(double)>& progressed) {
  const int workers = static_cast<int>(analysers.size());
  const int threadsEach = std::max(1, analysisThreads() / workers);
  segmentQueue queue(run.segments());
  // current[w]: the segment analysers[w] holds.
  std::vector<int> current(analysers.size(), 0);
  for (size_t w = 0; w < analysers.size(); ++w) {
    voicedMask& a = *analysers[w].first;
    a.settings = run.settings();
    // Steps are shown by the calling thread; a worker's analysis ends at its next step once
    // the run has stopped.
    a.settings.stepDone = [&queue, &current, w](const analysisStep& step) {
      if (queue.stopped()) throw runStopped();
      queue.step(current[w], shareOfSegment(step));
    };
  }
  parallelFor(workers + 1, workers + 1, [&](int w, int) {
    if (w == 0) {
      stoppingOnError(queue, [&] {
        for (int s = 0; s < run.segments(); ++s) {
          const voicedMask* holder =
              queue.awaitAnalysed(s, progressed ? [&](double share) { progressed(s + share); }
                                                : std::function<void(double)>());
          if (holder == nullptr) return;
          segmentDone(*holder, run.firstFrame(s));
          queue.handedOn(s);
        }
      });
      return;
    }
    const scopedAnalysisThreads share(threadsEach);
    voicedMask& analysis = *analysers[w - 1].first;
    stoppingOnError(queue, [&] {
      for (int s = queue.take(); s >= 0; s = queue.take()) {
        current[w - 1] = s;
        run.analyse(analysis, *analysers[w - 1].second, s, runEstimation, verbose, s > 0);
        if (!queue.analysed(s, analysis)) return;
      }
    });
  });
  if (queue.error()) std::rethrow_exception(queue.error());
}

}  // namespace

void analyseSegments(voicedMask& estimation, gammaToneFilterBank& bank, const float* x,
                     int numSample, bool runEstimation, int spanFrames, int verbose,
                     const std::function<void(const voicedMask&, int)>& segmentDone,
                     const segmentsAtOnce& atOnce) {
  const segmentRun run(estimation, x, numSample, spanFrames);
  const int workers = atOnce.makeAnalyser
                          ? segmentWorkers(run.segments(), estimation.nChan, estimation.probSlots(),
                                           spanFrames, runEstimation)
                          : 1;
  if (workers == 1) {
    for (int s = 0; s < run.segments(); ++s) {
      run.analyse(estimation, bank, s, runEstimation, verbose, false);
      segmentDone(estimation, run.firstFrame(s));
    }
    run.restore(estimation);
    return;
  }
  // Made before any segment starts, so that bad network files are refused at once.
  std::vector<segmentAnalyser> more;
  std::vector<std::pair<voicedMask*, gammaToneFilterBank*>> analysers = {{&estimation, &bank}};
  for (int w = 1; w < workers; ++w) {
    more.push_back(atOnce.makeAnalyser());
    analysers.emplace_back(more.back().estimation.get(), more.back().bank.get());
  }
  try {
    analyseAtOnce(run, analysers, runEstimation, verbose, segmentDone, atOnce.progressed);
  } catch (...) {
    run.restore(estimation);
    throw;
  }
  run.restore(estimation);
}

trackDecoding::trackDecoding(int nChan, int sampFreq, const networkSource& networks,
                             const pitchLagRange& range, bool decode,
                             std::vector<decoderFrame>* evidence, trackEdgeInputs* edgeInputs)
    : range_(range),
      wide_(readsWideNetworks(range)),
      selector_(readTrackWeights(findRangeNetworkFileIn(kTrackWeightsFile, wide_, networks), nChan,
                                 true)),
      evidence_(evidence),
      edgeInputs_(edgeInputs) {
  if (!decode) return;
  decoder_ = std::make_unique<trackDecoder>(
      readDecoderWeights(findRangeNetworkFileIn(kDecoderWeightsFile, wide_, networks), nChan),
      sampFreq, range);
  if (edgeInputs_ == nullptr)
    edges_ = readEdgeWeights(findRangeNetworkFileIn(kEdgeWeightsFile, wide_, networks), nChan);
}

void trackDecoding::addSegment(const voicedMask& estimation, int firstFrame, const float* x,
                               int numSample) {
  if (keep_) {
    kept_.nChan = estimation.nChan;
    for (resultContour& k : contoursOf(estimation, firstFrame))
      kept_.contours.push_back(std::move(k));
  }
  periods_.insert(periods_.end(), estimation.periods.begin(), estimation.periods.end());
  const std::vector<decoderFrame> frames = segmentEvidence(estimation, x, numSample, selector_);
  if (evidence_ != nullptr) evidence_->insert(evidence_->end(), frames.begin(), frames.end());
  if (decoder_) decoder_->addSegment(frames);
}

f0Track trackDecoding::decoded() const { return decoder_ ? decoder_->track() : f0Track(); }

void trackDecoding::finish(const float* x, int numSample, int numFrame, int sampFreq) {
  kept_.numFrame = numFrame;
  finished_ = targetTrack(kept_, std::vector<float>(x, x + numSample), sampFreq);
  kept_ = harmexResult();
}

f0Track trackDecoding::targetTrack(const harmexResult& result, const std::vector<float>& signal,
                                   int sampFreq) const {
  if (!decoder_) return f0Track();
  const f0Track posterior = decoded();
  f0Track track = f0TrackOfSelector(result, &signal, selector_, f0RangeOfLags(range_, sampFreq),
                                    sampFreq, &posterior);
  // The summaries exist on the default path only, for every frame of the track.
  if (periods_.size() != track.size()) return track;
  if (edgeInputs_ != nullptr)
    *edgeInputs_ = trackEdgeInputs{track, periods_};
  else
    track = extendVoicedEdges(std::move(track), periods_, edges_, range_, sampFreq);
  return guardSignalPeriods(guardPeriods(std::move(track), periods_, range_, sampFreq), signal,
                            range_, sampFreq);
}

int segmentSamples(const voicedMask& estimation, int firstFrame, int numSample) {
  const int shift = estimation.sampFreq / 100;
  return std::min(numSample - firstFrame * shift, estimation.numFrame * shift + shift - 1);
}

analysisResult analyseSamples(const programSettings& settings, int nChan,
                              const std::vector<float>& samples, const networkSource& networks,
                              int spanFrames, const analysisCheckpoint& checkpoint,
                              const segmentObserver& segmentDone, bool decode,
                              std::vector<decoderFrame>* evidence, trackEdgeInputs* edgeInputs) {
  parseChannelCount(settings, std::to_string(nChan).c_str());
  const featurePara params = makeFeaturePara(settings, nChan);
  gammaToneFilterBank bank(params.gtPara);
  std::unique_ptr<voicedMask> estimation = makeEstimation(settings, params, networks);
  const int numSample = static_cast<int>(samples.size());
  if (!settings.normaliseInput)
    estimation->settings.inputScale = levelScaleFor(samples.data(), numSample);
  analysisResult r =
      emptyResult(*estimation, bank, numSample / frameStepSamples(settings.sampFreq));
  const double segments = static_cast<double>(
      segmentStarts(samples.data(), numSample, settings.sampFreq, spanFrames).size());
  int segmentsDone = 0;
  if (checkpoint)
    estimation->settings.stepDone = [&](const analysisStep& step) {
      checkpoint((segmentsDone + shareOfSegment(step)) / segments);
    };
  trackDecoding decoding(nChan, settings.sampFreq, networks, settings.analysis.lagRange, decode,
                         evidence, edgeInputs);
  const int shift = settings.sampFreq / 100;
  segmentsAtOnce atOnce;
  atOnce.makeAnalyser = [&] {
    return segmentAnalyser{makeEstimation(settings, params, networks),
                           std::make_unique<gammaToneFilterBank>(params.gtPara)};
  };
  if (checkpoint) atOnce.progressed = [&](double done) { checkpoint(done / segments); };
  analyseSegments(
      *estimation, bank, samples.data(), numSample, true, spanFrames, 0,
      [&](const voicedMask& analysis, int firstFrame) {
        for (resultContour& k : contoursOf(analysis, firstFrame))
          r.result.contours.push_back(std::move(k));
        decoding.addSegment(analysis, firstFrame, samples.data() + firstFrame * shift,
                            segmentSamples(analysis, firstFrame, numSample));
        ++segmentsDone;
        if (checkpoint) checkpoint(segmentsDone / segments);
        if (segmentDone) segmentDone(analysis, firstFrame);
      },
      atOnce);
  r.track = decoding.targetTrack(r.result, samples, settings.sampFreq);
  return r;
}
