// What the F0 track costs in harmex's analysis on one thread, at 10 s, 60 s and 10 minutes of
// the bundled example (speech in noise) repeated, as bench/common.sh makes its inputs (without
// the dither sox adds to those; on the same samples the track is harmex's byte for byte). Each
// iteration analyses the signal as harmex does (segments of at most a span one after another in
// one estimation object, with the networks found as harmex finds them) and times apart each
// part the decoded track adds: in the feature stage, the summaries of every frame's correlogram
// rows and unit probabilities (voicedMask::summariseFrame); as each segment is done, its evidence
// (segmentEvidence), the emission scores of every state (emissionScores), the Viterbi search and
// forward-backward (latticeDecoder::addSegment); after the last segment the best path's backtrace.
// Also timed, apart from the decoder: keeping each segment's contours and the learned selector's
// track over the whole signal, which give the track file its F0 and voicing, and on the default
// path the grown ends of its voiced runs and the guard of its periods (extendVoicedEdges,
// guardPeriods).
//
// Counters, CPU seconds per second of audio: analysis (everything, the track included), decoder
// (summaries + evidence + emission + lattice + backtrace) and each of its parts, selector
// (keeping the contours + the selector's track), ends (the grown ends and the guard); decoder_%
// and track_% (decoder + selector + ends) of analysis. HARMEX_EXACT chooses the path as in the
// programs; the threads are always one.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "common/runtime.h"
#include "common/sample_level.h"
#include "estimation/estimation_result.h"
#include "estimation/track_decoder.h"
#include "estimation/track_edges.h"
#include "estimation/voiced_mask.h"
#include "example_signal.h"
#include "programs/analysis.h"
#include "programs/settings.h"

namespace {

constexpr int kSampFreq = kExampleSampFreq;

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// CPU seconds of each part, summed over the iterations.
struct trackCosts {
  double analysis = 0, summaries = 0, evidence = 0, emission = 0, lattice = 0, backtrace = 0,
         selector = 0, ends = 0;
};

template <class Body>
void timed(double* total, Body body) {
  const double start = cpuSeconds();
  body();
  *total += cpuSeconds() - start;
}

/// harmex's estimation, the summaries the decoder keeps per frame timed apart from the rest of
/// the feature stage (one thread: the process's CPU time is the summaries').
class timedEstimation : public voicedMask {
 public:
  timedEstimation(const featurePara& params, const analysisSettings& settings, double* summaries)
      : voicedMask(params, settings), summaries_(summaries) {}

 protected:
  void frameProbabilitiesReady(int frame) override {
    timed(summaries_, [&] { summariseFrame(frame); });
  }

 private:
  double* summaries_;
};

/// The decoder's units on one segment estimation has just analysed, as trackDecoder feeds them.
void decodeSegment(const voicedMask& estimation, const float* x, int numSample,
                   const trackSelectorWeights& selector, const decoderWeights& weights,
                   latticeDecoder* lattice, trackCosts* costs) {
  std::vector<decoderFrame> evidence;
  timed(&costs->evidence, [&] { evidence = segmentEvidence(estimation, x, numSample, selector); });
  const size_t states = kDecoderLags + 1;
  std::vector<float> scores(evidence.size() * states, 0.0f);
  timed(&costs->emission, [&] {
    for (size_t j = 0; j < evidence.size(); ++j)
      emissionScores(evidence[j], weights, &scores[j * states]);
  });
  timed(&costs->lattice, [&] { lattice->addSegment(scores, static_cast<int>(evidence.size())); });
}

/// The decoded confidence of every frame, as trackDecoder::track gives it with the best path.
f0Track backtrace(const latticeDecoder& lattice) {
  const std::vector<int> path = lattice.bestPath();
  f0Track t(path.size());
  for (size_t j = 0; j < path.size(); ++j) {
    t[j].confidence = lattice.voicedPosterior()[j];
    if (path[j] >= kDecoderLags) continue;
    t[j].f0Hz = static_cast<double>(kSampFreq) / (kMinPitchLag + path[j]);
    t[j].voiced = true;
  }
  return t;
}

void BM_trackShare(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const int nChan = static_cast<int>(state.range(1));
  const scopedAnalysisThreads oneThread(1);
  const programSettings& settings = harmexSettings();
  const featurePara params = makeFeaturePara(settings, nChan);
  analysisSettings runSettings = settings.analysis;
  runSettings.correlogramBlockFrames = kCorrelogramBlockFrames;
  runSettings.printPasses = false;
  trackCosts costs;
  gammaToneFilterBank bank(params.gtPara);
  timedEstimation estimation(params, runSettings, &costs.summaries);
  const std::vector<float> x = exampleRepeated(seconds * kSampFreq);
  const int numSample = static_cast<int>(x.size());
  if (!settings.normaliseInput) estimation.settings.inputScale = levelScaleFor(x.data(), numSample);
  const trackSelectorWeights selector =
      readTrackWeights(findNetworkFileIn(kTrackWeightsFile, networkSource()), nChan, true);
  const decoderWeights weights =
      readDecoderWeights(findNetworkFileIn(kDecoderWeightsFile, networkSource()), nChan);
  const edgeWeights edges =
      readEdgeWeights(findNetworkFileIn(kEdgeWeightsFile, networkSource()), nChan);
  const int shift = frameStepSamples(kSampFreq);

  for (auto _ : state) {
    const double start = cpuSeconds();
    latticeDecoder lattice(decoderLagPositions(), weights.octaveCost, weights.voicingCost,
                           weights.posteriorScale);
    harmexResult kept;
    std::vector<periodSummary> periods;
    kept.nChan = nChan;
    kept.numFrame = numSample / shift;
    analyseSegments(estimation, bank, x.data(), numSample, true, kAnalysisSpanFrames, 0,
                    [&](const voicedMask& analysis, int firstFrame) {
                      timed(&costs.selector, [&] {
                        for (resultContour& k : contoursOf(analysis, firstFrame))
                          kept.contours.push_back(std::move(k));
                      });
                      timed(&costs.ends, [&] {
                        periods.insert(periods.end(), analysis.periods.begin(),
                                       analysis.periods.end());
                      });
                      decodeSegment(analysis, x.data() + firstFrame * shift,
                                    segmentSamples(analysis, firstFrame, numSample), selector,
                                    weights, &lattice, &costs);
                    });
    f0Track posterior;
    timed(&costs.backtrace, [&] { posterior = backtrace(lattice); });
    f0Track track;
    timed(&costs.selector, [&] {
      track = f0TrackOfSelector(kept, &x, selector, kAnalysedRange, kSampFreq, &posterior);
    });
    // The summaries exist on the default path only.
    if (periods.size() == track.size())
      timed(&costs.ends, [&] {
        benchmark::DoNotOptimize(
            guardSignalPeriods(guardPeriods(extendVoicedEdges(std::move(track), periods, edges,
                                                              runSettings.lagRange, kSampFreq),
                                            periods, runSettings.lagRange, kSampFreq),
                               x, runSettings.lagRange, kSampFreq));
      });
    costs.analysis += cpuSeconds() - start;
  }
  const double per = static_cast<double>(state.iterations()) * seconds;
  const double decoder =
      costs.summaries + costs.evidence + costs.emission + costs.lattice + costs.backtrace;
  state.counters["analysis"] = costs.analysis / per;
  state.counters["decoder"] = decoder / per;
  state.counters["summaries"] = costs.summaries / per;
  state.counters["evidence"] = costs.evidence / per;
  state.counters["emission"] = costs.emission / per;
  state.counters["lattice"] = costs.lattice / per;
  state.counters["backtrace"] = costs.backtrace / per;
  state.counters["selector"] = costs.selector / per;
  state.counters["ends"] = costs.ends / per;
  state.counters["decoder_%"] = 100.0 * decoder / costs.analysis;
  state.counters["track_%"] = 100.0 * (decoder + costs.selector + costs.ends) / costs.analysis;
}

}  // namespace

BENCHMARK(BM_trackShare)
    ->ArgNames({"seconds", "channels"})
    ->Args({10, 128})
    ->Args({60, 128})
    ->Args({600, 128})
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
