// Time of the feature computation per second of audio at 16000 Hz, for 64 and 128 channels and
// both arithmetic paths (second argument: 1 exact, 0 fast). BM_computeFeature times the
// envelopes, correlograms, zero crossings and cross-channel correlations of responses
// filtered once before timing.
// The signal is a 200-Hz harmonic complex in noise. HARMEX_THREADS sets the threads.
//
// Counters: sec_per_audio_sec is the CPU time per second of audio; store_MB_per_audio_sec the
// size of the feature store allocated for one second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "features/feature.h"
#include "periphery/gammaTone.h"
#include "programs/settings.h"

namespace {

constexpr int kSampFreq = 16000;
constexpr double kAudioSeconds = 2.0;

std::vector<float> harmonicComplexInNoise(int n) {
  std::mt19937 gen(1);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int h = 1; h <= 20; ++h)
      s += 1000.0 / h * std::sin(2.0 * M_PI * 200.0 * h * i / kSampFreq);
    x[i] = static_cast<float>(s) + noise(gen);
  }
  return x;
}

void setCounters(benchmark::State& state, const feature& analysis) {
  state.counters["sec_per_audio_sec"] = benchmark::Counter(
      kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["store_MB_per_audio_sec"] =
      static_cast<double>(sizeof(frameFeature)) * analysis.numFrame / kAudioSeconds / 1e6;
}

analysisSettings benchSettings(benchmark::State& state) {
  analysisSettings settings = harmexSettings().analysis;
  settings.loadNetworks = false;
  settings.exact = state.range(1) != 0;
  return settings;
}

void BM_computeFeature(benchmark::State& state) {
  const int nChan = static_cast<int>(state.range(0));
  const int numSample = static_cast<int>(kAudioSeconds * kSampFreq);
  const featurePara params = makeFeaturePara(harmexSettings(), nChan);
  const std::vector<float> input = harmonicComplexInNoise(numSample);
  gammaToneFilterBank bank(params.gtPara);
  for (int c = 0; c < nChan; ++c) bank.filtering(input.data(), numSample, c);
  feature analysis(params, benchSettings(state));

  for (auto _ : state) {
    analysis.computeFeature(&bank, numSample, 0);
    benchmark::DoNotOptimize(analysis.featureData);
    benchmark::ClobberMemory();
  }
  setCounters(state, analysis);
}

void channelsAndPaths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nChan", "exact"});
  for (int nChan : {64, 128})
    for (int exact : {0, 1}) b->Args({nChan, exact});
}

}  // namespace

BENCHMARK(BM_computeFeature)->Apply(channelsAndPaths)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
