// The trainer's own pieces: the perceptron optimiser, class balancing, ideal masks and the
// scores of the evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corpus_data.h"
#include "ideal_mask.h"
#include "mlp.h"
#include "periphery/gamma_tone.h"
#include "scoring.h"

namespace {

/// Points of the plane labelled by the sign of x * y: not linearly separable.
trainingSet quadrantSet(int n, std::uint64_t seed) {
  randomStream rng(seed);
  trainingSet s;
  s.nIn = 2;
  for (int i = 0; i < n; ++i) {
    const float p[2] = {static_cast<float>(2 * rng.uniform() - 1),
                        static_cast<float>(2 * rng.uniform() - 1)};
    s.add(p, p[0] * p[1] > 0 ? 1.0f : -1.0f, 1.0f);
  }
  return s;
}

TEST(TrainerMlp, LearnsANonLinearBoundaryReproducibly) {
  const trainingSet train = quadrantSet(2000, 1), test = quadrantSet(1000, 2);
  mlpOptions opt;
  opt.maxIterations = 400;
  const mlpResult a = trainMlp(train, 5, opt);
  const mlpResult b = trainMlp(train, 5, opt);
  EXPECT_GT(weightedAccuracy(a.net, test), 0.93);
  EXPECT_EQ(a.net.inWeight, b.net.inWeight);
  EXPECT_EQ(a.net.outWeight, b.net.outWeight);
  EXPECT_EQ(a.net.outBias, b.net.outBias);
}

TEST(TrainerMlp, BalancedClassesCarryEqualWeight) {
  trainingSet s;
  s.nIn = 1;
  const float x = 0.0f;
  for (int i = 0; i < 30; ++i) s.add(&x, i < 5 ? 1.0f : -1.0f, 1.0f);
  balanceClasses(s);
  double pos = 0, neg = 0;
  for (int n = 0; n < s.size(); ++n) (s.target[n] > 0 ? pos : neg) += s.weight[n];
  EXPECT_NEAR(pos, neg, 1e-4);
  EXPECT_NEAR(pos + neg, 30.0, 1e-3);
}

std::vector<float> tone(double hz, int n, int from) {
  std::vector<float> x(n, 0.0f);
  for (int t = from; t < n; ++t)
    x[t] = static_cast<float>(1000.0 * std::sin(2.0 * 3.141592653589793 * hz * t / 16000.0));
  return x;
}

/// The channel of the 64-channel harmex filterbank whose centre frequency is nearest hz.
int channelNear(double hz) {
  gammaToneFilterBank bank(gammaTonePara{50.0f, 8000.0f, 64, 16000});
  int best = 0;
  for (int c = 1; c < 64; ++c)
    if (std::fabs(bank.filters[c]->cf - hz) < std::fabs(bank.filters[best]->cf - hz)) best = c;
  return best;
}

TEST(TrainerIdealMask, UnitsGoToTheLouderSourceOfTheirBandAndFrame) {
  const int n = 16000 / 2;                                  // 50 frames
  const std::vector<float> target = tone(500.0, n, n / 2);  // starts in frame 49 / 2
  const std::vector<float> noise = tone(4000.0, n, 0);
  const idealMask m = computeIdealMask(target, noise, 64);
  ASSERT_EQ(m.numFrame, 50);
  ASSERT_EQ(m.nChan, 64);
  const int low = channelNear(500.0), high = channelNear(4000.0);
  // Frame j covers samples 160 j to 160 j + 319: frame 24 holds the first target samples
  // (the delay-compensated response rises a few milliseconds earlier).
  for (int j = 0; j < 50; ++j) {
    EXPECT_EQ(m.at(j, high), 0) << "frame " << j;
    if (j <= 21 || j >= 24) {
      EXPECT_EQ(m.at(j, low), j >= 24 ? 1 : 0) << "frame " << j;
    }
  }
}

TEST(TrainerScoring, TrackCountsFollowTheirDefinitions) {
  // ref lags 100 (160 Hz) on frames 0-7, unvoiced on 8-9.
  const std::vector<int> ref = {100, 100, 100, 100, 100, 100, 100, 100, 0, 0};
  // exact, 4 % off, 8 % off, 15 % off, half F0, unvoiced, twice F0, three times F0, voiced in
  // silence, 0.
  const std::vector<int> est = {100, 104, 108, 115, 200, 0, 50, 34, 120, 0};
  const pitchCounts c = scoreTrack(ref, est);
  EXPECT_EQ(c.voicedRef, 8);
  EXPECT_EQ(c.within5, 2);   // 100, 104 (3.8 %)
  EXPECT_EQ(c.within10, 3);  // and 108 (7.4 %)
  EXPECT_EQ(c.bothVoiced, 7);
  EXPECT_EQ(c.gross, 3);        // 200: 50 % off, 50 and 34; 115 is 13 % off
  EXPECT_EQ(c.subharmonic, 1);  // 200: half the F0
  EXPECT_EQ(c.doubled, 1);      // 50
  EXPECT_EQ(c.tripled, 1);      // 34: 2 % off a third of the lag
  EXPECT_EQ(c.voicingErrors, 2);
  EXPECT_DOUBLE_EQ(c.vde(), 0.2);
  EXPECT_DOUBLE_EQ(c.ffe(), 0.5);  // 2 voicing errors and 3 gross errors in 10 frames
}

// Each frame the closest contour gets right falls in exactly one class of the track's loss;
// frames the closest contour misses are no loss of the selection.
TEST(TrainerScoring, SelectionLossAgainstTheClosestContour) {
  // ref 100 throughout except the last two frames (unvoiced); closest: right except frame 6.
  const std::vector<int> ref = {100, 100, 100, 100, 100, 100, 100, 0, 0};
  const std::vector<int> closest = {100, 104, 97, 100, 100, 100, 150, 90, 0};
  // found, found (7 % off), unvoiced, F0/2, 2 F0, elsewhere, (unreachable), false voiced, ok
  const std::vector<int> track = {100, 107, 0, 200, 50, 130, 150, 90, 0};
  const selectionLoss l = lossAgainstClosest(ref, closest, track);
  EXPECT_EQ(l.reachable, 6);
  EXPECT_EQ(l.found, 2);
  EXPECT_EQ(l.unvoiced, 1);
  EXPECT_EQ(l.belowOctave, 1);
  EXPECT_EQ(l.aboveOctave, 1);
  EXPECT_EQ(l.elsewhere, 1);
  EXPECT_EQ(l.unvoicedRef, 2);
  EXPECT_EQ(l.falseVoiced, 1);
}

TEST(TrainerScoring, ClosestAndLongestContoursPerFrame) {
  harmexResult r;
  r.numFrame = 4;
  r.nChan = 2;
  r.contours = {{0, {100, 100, 100}, {}}, {1, {50}, {}}, {3, {80}, {}}};
  for (resultContour& k : r.contours)
    for (size_t j = 0; j < k.lags.size(); ++j) k.masks.insert(k.masks.end(), {1.0f, -1.0f});
  const std::vector<int> ref = {50, 50, 0, 0};
  EXPECT_EQ(closestContour(r, ref), (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(longestContour(r), (std::vector<int>{0, 0, 0, 2}));
  EXPECT_EQ(chosenLags(r, longestContour(r)), (std::vector<int>{100, 100, 100, 80}));
  idealMask ibm;
  ibm.numFrame = 4;
  ibm.nChan = 2;
  ibm.unit = {1, 1, 1, 0, 0, 0, 0, 0};
  pitchCounts c;
  scoreMasks(r, closestContour(r, ref), ref, ibm, c);
  EXPECT_EQ(c.targetUnits, 3);
  EXPECT_EQ(c.hits, 2);  // channel 0 of frames 0 and 1
  EXPECT_EQ(c.otherUnits, 1);
  EXPECT_EQ(c.falseAlarms, 0);
}

}  // namespace
