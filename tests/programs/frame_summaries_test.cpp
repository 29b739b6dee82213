// The mean unit probabilities the decoder reads: made per frame in the feature stage, as the
// networks fill the frame's probabilities, they equal the mean taken lag by lag over the
// channels of the probability plane as the estimation leaves it, for every frame of every
// segment, on one thread and on several, over the default and the widest lags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "estimation/voiced_mask.h"
#include "periphery/gamma_tone.h"
#include "programs/analysis.h"
#include "programs/settings.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRate = 16000;

/// Two harmonic complexes (a low and a high voice) with a pause, in faint deterministic noise.
std::vector<float> twoVoices() {
  std::vector<float> x(static_cast<size_t>(1.6 * kRate));
  std::uint32_t state = 777;
  for (size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    double v = 5.0 * (static_cast<double>(state >> 16) / 65536.0 - 0.5);
    const double t = static_cast<double>(i) / kRate;
    const double f0 = t < 0.7 ? 110.0 : (t > 0.9 ? 520.0 : 0.0);
    for (int h = 1; f0 > 0.0 && h * f0 < 4000.0; ++h)
      v += 800.0 * std::cos(2.0 * M_PI * h * f0 * t);
    x[i] = static_cast<float>(v);
  }
  return x;
}

/// The mean over the channels of max(0, p) at lag, lag by lag, quantised as the decoder does.
std::uint8_t referenceMean(const voicedMask& v, int frame, int lag) {
  double sum = 0.0;
  for (int c = 0; c < v.nChan; ++c)
    sum += std::max(0.0f, v.storedProbabilities(frame, c)[lag - v.lagRange().lo]);
  return static_cast<std::uint8_t>(std::lround(std::clamp(sum / v.nChan, 0.0, 1.0) * 255.0));
}

TEST(FrameSummaries, MeanProbabilitiesEqualThePlaneAsTheEstimationLeavesIt) {
  const hxtest::scopedEnv netDir{"HARMEX_NET_DIR", HARMEX_SOURCE_DIR "/net"};
  const std::vector<float> x = twoVoices();
  const int n = static_cast<int>(x.size());
  constexpr int kSpan = 60;  // frames: the signal falls into several segments
  for (const pitchLagRange range : {kDefaultPitchLagRange, kWidestPitchLagRange}) {
    for (const int threads : {1, 3}) {
      const std::string where = "lags " + std::to_string(range.lo) + " to " +
                                std::to_string(range.hi) + ", " + std::to_string(threads) +
                                " threads";
      const scopedAnalysisThreads share(threads);
      const programSettings& settings = harmexSettings();
      const featurePara params = makeFeaturePara(settings, 64);
      analysisSettings run = settings.analysis;
      run.lagRange = range;
      run.correlogramBlockFrames = kCorrelogramBlockFrames;
      run.printPasses = false;
      gammaToneFilterBank bank(params.gtPara);
      voicedMask estimation(params, run);
      int segments = 0, mismatches = 0, voicedLags = 0;
      analyseSegments(estimation, bank, x.data(), n, true, kSpan, 0,
                      [&](const voicedMask& v, int firstFrame) {
                        ++segments;
                        ASSERT_EQ(v.periodicity.size(), static_cast<size_t>(v.numFrame)) << where;
                        for (int j = 0; j < v.numFrame; ++j) {
                          const periodicitySummary& p = v.periodicity[j];
                          ASSERT_TRUE(p.probSummarised) << where << ", frame " << firstFrame + j;
                          for (int i = 0; i < range.lags(); ++i) {
                            const std::uint8_t expected = referenceMean(v, j, range.lo + i);
                            mismatches += p.prob[i] != expected;
                            voicedLags += expected > 0;
                          }
                        }
                      });
      EXPECT_GT(segments, 1) << where;
      EXPECT_EQ(mismatches, 0) << where;
      EXPECT_GT(voicedLags, 0) << where << ": the fixture gives probabilities above 0";
    }
  }
}

}  // namespace
