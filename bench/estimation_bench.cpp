// Time of dtmPitchMask (initial estimation, iteration, pruning) per second of audio at
// 16000 Hz, for 64 and 128 channels, with the networks found as harmex finds them (net//,
// $HARMEX_NET_DIR, the installed directory). The signal is a harmonic complex whose F0 glides
// from 120 to 220 Hz, in noise; its features are computed once before timing, and every
// iteration starts from a fresh probability plane and contour store.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "estimation/voicedMask.h"
#include "programs/settings.h"

namespace {

constexpr int kSampFreq = 16000;
constexpr double kAudioSeconds = 2.0;

std::vector<float> glidingComplexInNoise(int n) {
  std::mt19937 gen(1);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  std::vector<float> x(n);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double f0 = 120.0 + 100.0 * i / n;
    double s = 0.0;
    for (int h = 1; h * f0 < 7000.0; ++h) s += 1000.0 / h * std::cos(h * phase);
    x[i] = static_cast<float>(s) + noise(gen);
    phase += 2.0 * M_PI * f0 / kSampFreq;
  }
  return x;
}

void BM_dtmPitchMask(benchmark::State& state) {
  const int nChan = static_cast<int>(state.range(0));
  const int numSample = static_cast<int>(kAudioSeconds * kSampFreq);
  const featurePara params = makeFeaturePara(harmexSettings(), nChan);
  const std::vector<float> input = glidingComplexInNoise(numSample);
  gammaToneFilterBank bank(params.gtPara);
  for (int c = 0; c < nChan; ++c) bank.filtering(input.data(), numSample, c);
  voicedMask analysis(params, harmexSettings().analysis);
  analysis.computeFeature(&bank, numSample, 0);

  for (auto _ : state) {
    analysis.newPitchPara();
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
