// The model on real features: a harmonic complex with a period of 100 samples at 16000 Hz
// through the filterbank and the feature extraction, with the fixture networks loaded from a
// network directory as harmex finds them. The fixture's single-unit probability rises with
// the autocorrelation ratio, so the searches must find lag 100.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "model/pitch.h"
#include "periphery/gamma_tone.h"
#include "support/model_fixture.h"
#include "support/net_fixture.h"
#include "support/temp_dir.h"

namespace {

// Synthesizes a tone complex of known period, filters it with the gammatone bank, extracts
// features and asks pitchMask to recover that period. SetUp builds a new bank and pitchMask for
// each test and channel count, so cached probabilities and contours don't carry over between
// tests. The tests then query single frames directly, or fill contour 0 by hand before calling
// multiUnitProb.
constexpr int kPeriod = 100;
constexpr int kSamples = 4800;  // 0.3 s, 30 frames
constexpr int kFrame = 15;

std::vector<float> harmonicComplex() {
  std::vector<float> x(kSamples);
  for (int n = 0; n < kSamples; ++n) {
    double v = 0.0;
    // Ten harmonics of 160 Hz, so the highest lies at 1600 Hz.
    for (int h = 1; h <= 10; ++h) v += 1000.0 / h * std::sin(2.0 * M_PI * h * n / kPeriod);
    x[n] = static_cast<float>(v);
  }
  return x;
}

class SyntheticSignal : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    nChan = GetParam();
    ASSERT_TRUE(hxtest::writeNetworkDirectory(netDir.path(), nChan));
    // The working directory and HARMEX_NET_DIR are changed only until SetUp returns, so the
    // pitchMask has to be constructed within this scope.
    hxtest::scopedWorkingDirectory cwd(work.path());
    hxtest::scopedEnv env("HARMEX_NET_DIR", netDir.path().c_str());
    const featurePara params = hxtest::harmexParams(nChan);
    bank = std::make_unique<gammaToneFilterBank>(params.gtPara);
    pm = std::make_unique<pitchMask>(params);
    // One frame per 160 samples gives 4800 / 160 = 30; the count is set before newPitchPara and
    // checked again after computeFeature.
    pm->numFrame = kSamples / (16000 / 100);
    pm->newPitchPara();
    const std::vector<float> x = harmonicComplex();
    for (int c = 0; c < nChan; ++c) bank->filtering(x.data(), kSamples, c);
    pm->computeFeature(bank.get(), kSamples, 0);
    ASSERT_EQ(pm->numFrame, 30);
    // The 1800 Hz limit keeps the channels around all ten harmonics; the rest stay 0 in the mask,
    // including slots past nChan.
    for (int c = 0; c < nChan; ++c)
      if (bank->filters[c]->cf < 1800.0f) lowChannels[c] = 1.0f;
  }

  /// The channel whose centre frequency is nearest the fundamental.
  int fundamentalChannel() const {
    int best = 0;
    for (int c = 1; c < nChan; ++c)
      if (std::fabs(bank->filters[c]->cf - 160.0f) < std::fabs(bank->filters[best]->cf - 160.0f))
        best = c;
    return best;
  }

  // Counts the stored entries that hold a computed value, at least -1 and below 1. Whatever else
  // is found must be exactly the -2 marker.
  long computedEntries() {
    long n = 0;
    for (int f = 0; f < pm->numFrame; ++f)
      for (int c = 0; c < nChan; ++c)
        for (int l = 0; l <= kMaxPitchLag; ++l) {
          if (!isStoredLag(l)) continue;
          const float p = pm->prob(f, c, l);
          if (p >= -1.0f) {
            ++n;
            EXPECT_LT(p, 1.0f);
          } else {
            EXPECT_EQ(p, -2.0f);  // also fails for NaN
          }
        }
    return n;
  }

  int nChan = 0;
  hxtest::tempDir work, netDir;
  std::unique_ptr<gammaToneFilterBank> bank;
  std::unique_ptr<pitchMask> pm;
  std::vector<float> lowChannels = std::vector<float>(kMaxChannel, 0.0f);
};

TEST_P(SyntheticSignal, SearchesFindThePeriod) {
  EXPECT_EQ(pm->maskToPitchML2(kFrame, lowChannels.data(), kMinPitchLag, kMaxPitchLag), kPeriod);
  EXPECT_EQ(pm->maskToPitchMAP(kFrame, lowChannels.data(), 80, 120), kPeriod);
  // A negative result favours the first lag and a positive one the second, so the two calls put
  // the true period in either position.
  EXPECT_LT(pm->compareTwoCandidateMAP(kFrame, lowChannels.data(), 100, 150), 0.0f);
  EXPECT_GT(pm->compareTwoCandidateMAP(kFrame, lowChannels.data(), 50, 100), 0.0f);
}

// Lag 150 is one and a half periods of the fundamental, so the channel nearest 160 Hz is in
// antiphase there, while at lag 100 it is back in phase.
TEST_P(SyntheticSignal, MaskFollowsTheContourThatMatchesTheUnit) {
  const int chan = fundamentalChannel();
  for (int lag : {kPeriod, 150}) {
    contour& k = pm->contours[0];
    k.startFrame = 10;
    k.endFrame = 20;
    for (int f = 10; f <= 20; ++f) {
      k.pitch.at(f) = lag;
      for (int c = 0; c < nChan; ++c) k.masks.row(f)[c] = 1.0f;
    }
    pm->numContour = 1;
    const float value = pm->multiUnitProb(kFrame, chan, 0);
    if (lag == kPeriod)
      EXPECT_GT(value, 0.5f);
    else
      EXPECT_LT(value, 0.0f);
  }
}

// The second pass repeats the same queries, so a value computed again would raise
// unitProbEvaluations above the number of filled entries. The different searches also overlap in
// frames and lags, which makes them share entries within a pass.
TEST_P(SyntheticSignal, EachUnitProbabilityIsComputedAtMostOnce) {
  for (int pass = 0; pass < 2; ++pass) {
    pm->maskToPitchML2(kFrame, lowChannels.data(), kMinPitchLag, kMaxPitchLag);
    pm->maskToPitchMAP(kFrame + 1, lowChannels.data(), kMinPitchLag, kMaxPitchLag);
    pm->compareTwoCandidateMAP(kFrame + 2, lowChannels.data(), 100, 200);
    for (int lag = kMinPitchLag; lag <= kMaxPitchLag; lag += 7) pm->pitchProb(kFrame - 1, lag);
    contour& k = pm->contours[0];
    k.startFrame = 0;
    k.endFrame = pm->numFrame - 1;
    for (int f = 0; f < pm->numFrame; ++f) {
      k.pitch.at(f) = 90 + f;
      for (int c = 0; c < nChan; ++c) k.masks.row(f)[c] = 1.0f;
    }
    pm->numContour = 1;
    for (int f = 0; f < pm->numFrame; ++f)
      for (int c = 0; c < nChan; c += 5) k.masks.row(f)[c] = pm->multiUnitProb(f, c, 0);
  }
  EXPECT_GT(pm->unitProbEvaluations, 0);
  EXPECT_EQ(pm->unitProbEvaluations, computedEntries());
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, SyntheticSignal, ::testing::Values(64, 128));

}  // namespace
