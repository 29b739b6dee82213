// Time of dtmPitchMask (initial estimation, iteration, pruning) per second of audio at
// 16000 Hz, for 64 and 128 channels, with the networks found as harmex finds them (net//,
// $HARMEX_NET_DIR, the installed directory). The signal is the bundled example (speech in
// noise) repeated to 10 s; its features and unit probabilities are computed once before timing,
// as the programs compute them, and every iteration starts from a copy of that probability plane
// and a fresh contour store. HARMEX_THREADS and HARMEX_EXACT choose as in the programs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "estimation/voiced_mask.h"
#include "example_signal.h"
#include "programs/analysis.h"
#include "programs/settings.h"

namespace {

constexpr int kSampFreq = kExampleSampFreq;
constexpr double kAudioSeconds = 10.0;

void BM_dtmPitchMask(benchmark::State& state) {
  const int nChan = static_cast<int>(state.range(0));
  const int numSample = static_cast<int>(kAudioSeconds * kSampFreq);
  const featurePara params = makeFeaturePara(harmexSettings(), nChan);
  const std::vector<float> input = exampleRepeated(numSample);
  gammaToneFilterBank bank(params.gtPara);
  voicedMask analysis(params, harmexSettings().analysis);
  runAnalysis(analysis, bank, input.data(), numSample, false, 0);
  const size_t entries = static_cast<size_t>(analysis.numFrame) * nChan * analysis.probSlots();
  const std::vector<float> plane(analysis.unitProb, analysis.unitProb + entries);

  for (auto _ : state) {
    analysis.newPitchPara();
    std::copy(plane.begin(), plane.end(), analysis.unitProb);
    analysis.markProbabilitiesComplete();
    analysis.dtmPitchMask();
    benchmark::DoNotOptimize(analysis.numContour);
  }
  std::printf("\n");
  state.counters["sec_per_audio_sec"] = benchmark::Counter(
      kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["contours"] = analysis.numContour;
}

}  // namespace

BENCHMARK(BM_dtmPitchMask)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
