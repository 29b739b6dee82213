// The voiced edges of the track: which frames are candidates and the lag each would take, which
// the weights take, and the weights file; and the guard of the track's periods after them.
#include "estimation/track_edges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/error.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRate = 16000;

/// Weights whose two models agree: a candidate is taken where w . features > 0.
edgeWeights bothModels(const edgeFeatureVector& w) { return edgeWeights{w, w}; }

f0Frame voicedAt(int lag, double confidence) {
  return f0Frame{static_cast<double>(kRate) / lag, true, confidence};
}

/// A summary with the given values at the given lags and 0 elsewhere (values in 127ths).
periodSummary summaryWith(std::initializer_list<std::pair<int, int>> peaks) {
  periodSummary s;
  for (const auto& [lag, value] : peaks) s.acf[lag] = static_cast<std::int8_t>(value);
  return s;
}

/// Frames 2 and 3 voiced at lag 100; frame 1's summary peaks at 104 (within 7 % of 100),
/// frame 4's at 110 (beyond it, so its best lag inside the reach is taken instead).
struct runFixture {
  f0Track track{f0Frame{},          f0Frame{0, false, 0.1}, voicedAt(100, 0.9),
                voicedAt(100, 0.8), f0Frame{0, false, 0.3}, f0Frame{}};
  std::vector<periodSummary> periods{summaryWith({{104, 127}}),
                                     summaryWith({{104, 100}, {52, 40}, {100, 90}}),
                                     summaryWith({{100, 120}}),
                                     summaryWith({{100, 110}}),
                                     summaryWith({{110, 127}, {93, 20}, {107, 30}}),
                                     summaryWith({{100, 127}})};
};

TEST(TrackEdges, CandidatesTakeTheSummaryPeakNearTheNeighbourLag) {
  const runFixture f;
  const std::vector<edgeCandidate> c =
      edgeCandidates(f.track, f.periods, kDefaultPitchLagRange, kRate);
  // Only frames next to a voiced one: frame 0 and 5 are not.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].frame, 1);
  EXPECT_EQ(c[0].neighbour, 2);
  EXPECT_EQ(c[0].lag, 104);
  const edgeFeatureVector want1 = {1.0, 100 / 127.0, 120 / 127.0, 1.0,
                                   0.1, 0.9,         40 / 127.0,  std::log2(1.04)};
  for (int k = 0; k < kEdgeFeatures; ++k) EXPECT_NEAR(c[0].features[k], want1[k], 1e-12) << k;
  EXPECT_EQ(c[1].frame, 4);
  EXPECT_EQ(c[1].neighbour, 3);
  // 110 lies beyond the reach, 93 to 107: 107, its end, is the best within it.
  EXPECT_EQ(c[1].lag, 107);
  EXPECT_EQ(c[1].features[3], 0.0) << "a peak at the end of the reach is not inside it";
  EXPECT_NEAR(c[1].features[4], 0.3, 1e-12);
  EXPECT_NEAR(c[1].features[5], 0.8, 1e-12);
}

TEST(TrackEdges, ReachStopsAtTheSearchedLags) {
  // A neighbour at lag 41: its reach 39..43 is cut to the searched 40..43, and a stronger
  // summary at 39 is not taken.
  const f0Track track{f0Frame{}, voicedAt(41, 1.0)};
  const std::vector<periodSummary> periods{summaryWith({{39, 127}, {40, 60}, {43, 50}}),
                                           summaryWith({{41, 127}})};
  const std::vector<edgeCandidate> c = edgeCandidates(track, periods, kDefaultPitchLagRange, kRate);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].lag, 40);
  EXPECT_EQ(c[0].features[3], 0.0);
  // The same summaries searched from lag 20 on: 39 is within reach.
  EXPECT_EQ(edgeCandidates(track, periods, {20, 320}, kRate)[0].lag, 39);
}

TEST(TrackEdges, TheWeightsDecideAndGrowthIsOneFramePerEnd) {
  const runFixture f;
  // Taken where the summary's peak exceeds 0.85: frame 1 (100/127 = 0.79) is not, frame 4
  // (30/127) is not either.
  const edgeWeights strict = bothModels({-0.85, 1.0});
  const f0Track kept = extendVoicedEdges(f.track, f.periods, strict, kDefaultPitchLagRange, kRate);
  EXPECT_FALSE(kept[1].voiced);
  EXPECT_FALSE(kept[4].voiced);
  // Taken where the summary's peak exceeds 0.2: both, at their lags, with their confidence;
  // frames 0 and 5, next to the new ones only, stay unvoiced although their summaries are
  // strong.
  const edgeWeights loose = bothModels({-0.2, 1.0});
  const f0Track grown = extendVoicedEdges(f.track, f.periods, loose, kDefaultPitchLagRange, kRate);
  EXPECT_FALSE(grown[0].voiced);
  ASSERT_TRUE(grown[1].voiced);
  EXPECT_DOUBLE_EQ(grown[1].f0Hz, kRate / 104.0);
  EXPECT_EQ(grown[1].confidence, 0.1);
  ASSERT_TRUE(grown[4].voiced);
  EXPECT_DOUBLE_EQ(grown[4].f0Hz, kRate / 107.0);
  EXPECT_FALSE(grown[5].voiced);
  EXPECT_DOUBLE_EQ(grown[2].f0Hz, kRate / 100.0);
  // All-zero weights take nothing (a score must be above 0).
  const f0Track none =
      extendVoicedEdges(f.track, f.periods, edgeWeights(), kDefaultPitchLagRange, kRate);
  for (size_t j = 0; j < none.size(); ++j) EXPECT_EQ(none[j].voiced, f.track[j].voiced) << j;
}

TEST(TrackEdges, ACandidateIsTakenWhereBeingRightIsLikelierThanBeingUnvoiced) {
  const runFixture f;
  // Constant models: P(right) 0.3 and P(voiced) 0.8 leave P(unvoiced) 0.2 < 0.3: taken, though
  // the lag is more likely wrong than right; with P(voiced) 0.6, P(unvoiced) 0.4 > 0.3: not.
  const auto logit = [](double p) { return std::log(p / (1.0 - p)); };
  const edgeWeights likelyVoiced{{logit(0.3)}, {logit(0.8)}};
  const edgeWeights unsure{{logit(0.3)}, {logit(0.6)}};
  EXPECT_TRUE(
      extendVoicedEdges(f.track, f.periods, likelyVoiced, kDefaultPitchLagRange, kRate)[1].voiced);
  EXPECT_FALSE(
      extendVoicedEdges(f.track, f.periods, unsure, kDefaultPitchLagRange, kRate)[1].voiced);
}

TEST(TrackEdges, AGapBetweenRunsTakesThePrecedingNeighbourFirst) {
  // Frame 1 lies between runs at lags 100 and 200; its summary has peaks near both.
  const f0Track track{voicedAt(100, 0.5), f0Frame{}, voicedAt(200, 0.5)};
  const std::vector<periodSummary> periods{
      summaryWith({{100, 127}}), summaryWith({{101, 90}, {199, 120}}), summaryWith({{200, 127}})};
  const edgeWeights any = bothModels({1.0});
  EXPECT_DOUBLE_EQ(extendVoicedEdges(track, periods, any, kDefaultPitchLagRange, kRate)[1].f0Hz,
                   kRate / 101.0);
  // Where the model refuses the preceding one (its neighbour's octave is lower), the
  // following is taken.
  // log2(lag / 100), the last feature: 0 at 101, 1 at 199.
  const edgeWeights longLags = bothModels({-0.5, 0, 0, 0, 0, 0, 0, 1.0});
  EXPECT_DOUBLE_EQ(
      extendVoicedEdges(track, periods, longLags, kDefaultPitchLagRange, kRate)[1].f0Hz,
      kRate / 199.0);
}

TEST(TrackEdges, SummariesMustCoverTheTrack) {
  const runFixture f;
  std::vector<periodSummary> fewer(f.periods.begin(), f.periods.end() - 1);
  EXPECT_THROW(edgeCandidates(f.track, fewer, kDefaultPitchLagRange, kRate), harmexError);
}

TEST(TrackGuard, UnvoicesPeriodsBelowTheRangeAndMovesFractionsWithinIt) {
  // Frame 0: a 900-Hz tone reported at three periods (53); frame 1: a tone of period 30
  // reported at two periods (60); frame 2: a tone at its own period; frame 3 unvoiced.
  const auto tone = [](double period) {
    periodSummary s;
    for (int l = 0; l <= kHighestPitchLag; ++l)
      s.acf[l] = static_cast<std::int8_t>(std::lround(127 * std::cos(2.0 * M_PI * l / period)));
    return s;
  };
  const f0Track track{voicedAt(53, 0.9), voicedAt(60, 0.8), voicedAt(70, 0.7), f0Frame{}};
  const std::vector<periodSummary> periods{tone(16000.0 / 900), tone(30.0), tone(70.0), tone(50.0)};
  const f0Track guarded = guardPeriods(track, periods, kDefaultPitchLagRange, kRate);
  EXPECT_FALSE(guarded[0].voiced);
  EXPECT_EQ(guarded[0].confidence, 0.0);
  // 30 lies below the default range's 40: unvoiced there, moved on the widest range.
  EXPECT_FALSE(guarded[1].voiced);
  EXPECT_DOUBLE_EQ(guardPeriods(track, periods, {20, 320}, kRate)[1].f0Hz, kRate / 30.0);
  EXPECT_DOUBLE_EQ(guarded[2].f0Hz, kRate / 70.0);
  EXPECT_EQ(guarded[2].confidence, 0.7);
  EXPECT_FALSE(guarded[3].voiced);
  EXPECT_THROW(
      guardPeriods(track, {periods.begin(), periods.end() - 1}, kDefaultPitchLagRange, kRate),
      harmexError);
}

TEST(TrackGuard, GivesVoicedFramesThePeriodWhereTheSignalRepeatsAsWell) {
  // A 400-Hz complex (period 40, tiled exactly) with the track at its double period on frames
  // 5 and 6 and at its period on frame 7; frame 8 unvoiced.
  std::vector<float> period(40), x(3000);
  for (int n = 0; n < 40; ++n)
    for (int h = 1; h <= 9; ++h) period[n] += static_cast<float>(std::cos(2.0 * M_PI * h * n / 40));
  for (size_t n = 0; n < x.size(); ++n) x[n] = period[n % 40];
  const f0Track track{voicedAt(80, 0.9), voicedAt(81, 0.6), voicedAt(40, 0.7),
                      f0Frame{0, false, 0.2}};
  f0Track padded(5);
  padded.insert(padded.end(), track.begin(), track.end());
  const f0Track guarded = guardSignalPeriods(padded, x, kDefaultPitchLagRange, kRate);
  for (int j : {5, 6, 7}) {
    EXPECT_DOUBLE_EQ(guarded[j].f0Hz, kRate / 40.0) << j;
    EXPECT_EQ(guarded[j].confidence, padded[j].confidence) << j;
  }
  EXPECT_FALSE(guarded[8].voiced);
  EXPECT_EQ(guarded[8].f0Hz, 0.0);
}

TEST(TrackEdges, WeightsFileRoundTripAndRefusals) {
  hxtest::tempDir dir;
  std::array<edgeWeights, kEdgeBlocks> blocks;
  for (int b = 0; b < kEdgeBlocks; ++b)
    for (int k = 0; k < kEdgeFeatures; ++k) {
      blocks[b].right[k] = 0.5 * k - b;
      blocks[b].voiced[k] = 0.25 * k + b;
    }
  const std::string path = dir.file("edges.dat");
  ASSERT_NO_THROW(writeEdgeWeights(path, blocks));
  for (int nChan : {128, 64}) {
    const edgeWeights& want = blocks[nChan == 128 ? 0 : 1];
    EXPECT_EQ(readEdgeWeights(path, nChan).right, want.right) << nChan;
    EXPECT_EQ(readEdgeWeights(path, nChan).voiced, want.voiced) << nChan;
  }
  std::FILE* f = std::fopen(dir.file("short.dat").c_str(), "wb");
  std::fputs("abcd", f);
  std::fclose(f);
  EXPECT_THROW(readEdgeWeights(dir.file("short.dat"), 128), harmexError);
  EXPECT_THROW(readEdgeWeights(dir.file("missing.dat"), 128), harmexError);
  blocks[0].voiced[3] = std::nan("");
  ASSERT_NO_THROW(writeEdgeWeights(dir.file("nan.dat"), blocks));
  EXPECT_THROW(readEdgeWeights(dir.file("nan.dat"), 64), harmexError);
}

}  // namespace
