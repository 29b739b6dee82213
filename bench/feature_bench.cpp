// Time of the feature computation per second of audio at 16000 Hz, for 64 and 128 channels and
// both arithmetic paths (second argument: 1 exact, 0 fast). BM_computeFeature times the
// envelopes, correlograms, zero crossings and cross-channel correlations of responses
// filtered once before timing. The stage benchmarks time one channel's share of the fast
// path: BM_fastChannelRows the correlogram rows and zero crossings of every frame of one
// response, BM_unitProbabilities the single-unit networks of one channel on every frame
// (lag 0 and lags 40 to 280), both per second of audio of one channel.
// The signal is a 200-Hz harmonic complex in noise. HARMEX_THREADS sets the threads.
//
// Counters: sec_per_audio_sec is the CPU time per second of audio; store_MB_per_audio_sec the
// size of the feature store allocated for one second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dsp/tool.h"
#include "features/correlogram.h"
#include "features/feature.h"
#include "model/single_unit_kernel.h"
#include "periphery/gamma_tone.h"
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

/// One channel's response (a channel near the fundamental's third harmonic).
std::vector<float> oneResponse(int numSample) {
  const featurePara params = makeFeaturePara(harmexSettings(), 128);
  const std::vector<float> input = harmonicComplexInNoise(numSample);
  gammaToneFilterBank bank(params.gtPara);
  constexpr int kChannel = 40;
  bank.filtering(input.data(), numSample, kChannel);
  return std::vector<float>(bank.response[kChannel], bank.response[kChannel] + numSample);
}

void setAudioRate(benchmark::State& state) {
  state.counters["sec_per_audio_sec"] = benchmark::Counter(
      kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// The fast path's rows and zero crossings of every frame of one channel's response.
struct channelRows {
  explicit channelRows(int numSample)
      : response(oneResponse(numSample)),
        g{320, 240, 10, numSample},
        numFrame(numSample * 100 / kSampFreq),
        scratch(std::make_unique<correlogramScratch>()),
        rows(static_cast<size_t>(numFrame) * kFeatureLagCapacity),
        zeroCrossings(numFrame) {}
  float* row(int j) { return rows.data() + static_cast<size_t>(j) * kFeatureLagCapacity; }
  void compute() {
    for (int j = 0; j < numFrame; ++j) {
      fastCorrelogramRow(response.data(), g, j, *scratch, row(j));
      zeroCrossings[j] = fastZeroCross(row(j), g.maxLag);
    }
  }
  std::vector<float> response;
  frameGeometry g;
  int numFrame;
  std::unique_ptr<correlogramScratch> scratch;
  std::vector<float> rows;
  std::vector<float> zeroCrossings;
};

void BM_fastChannelRows(benchmark::State& state) {
  channelRows c(static_cast<int>(kAudioSeconds * kSampFreq));
  for (auto _ : state) {
    c.compute();
    benchmark::DoNotOptimize(c.zeroCrossings.data());
    benchmark::ClobberMemory();
  }
  setAudioRate(state);
}

void BM_unitProbabilities(benchmark::State& state) {
  channelRows c(static_cast<int>(kAudioSeconds * kSampFreq));
  c.compute();
  // Weights of the size trained networks have; the envelope rows are the response's.
  singleUnitNet net{};
  for (int i = 0; i < kSingleUnitInputs; ++i)
    for (int h = 0; h < 5; ++h) net.inWeight[i][h] = 0.3f * static_cast<float>((i + 2 * h) % 7 - 3);
  for (int h = 0; h < 5; ++h) {
    net.hidBias[h] = 0.1f * static_cast<float>(h - 2);
    net.outWeight[h] = 0.5f - 0.2f * static_cast<float>(h);
  }
  const int slots = kDefaultPitchLagRange.probSlots();
  std::vector<float> probs(static_cast<size_t>(c.numFrame) * slots);
  for (auto _ : state) {
    std::fill(probs.begin(), probs.end(), -2.0f);
    for (int j = 0; j < c.numFrame; ++j) {
      const unitRows unit{c.row(j), c.row(j), c.zeroCrossings[j], c.zeroCrossings[j]};
      fillChannelProbabilities(net, unit, 128, kDefaultPitchLagRange,
                               probs.data() + static_cast<size_t>(j) * slots);
    }
    benchmark::DoNotOptimize(probs.data());
    benchmark::ClobberMemory();
  }
  setAudioRate(state);
}

void channelsAndPaths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nChan", "exact"});
  for (int nChan : {64, 128})
    for (int exact : {0, 1}) b->Args({nChan, exact});
}

}  // namespace

BENCHMARK(BM_computeFeature)->Apply(channelsAndPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fastChannelRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unitProbabilities)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
