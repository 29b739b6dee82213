// Pitch from a mask: the counting search, the mean-probability search with its peak
// challenges, and the two-candidate comparison, on hand-set unit probabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "model_rig.h"

namespace {

constexpr int kChannels = 64;

/// probability(chan, lag) for the active channels at every lag of a row; the other channels
/// keep their "not computed" mark, so touching them would show in unitProbEvaluations.
void setProbabilities(modelRig& rig, const std::vector<int>& active,
                      const std::function<float(int, int)>& probability) {
  for (int c : active)
    for (int l = 0; l <= kMaxPitchLag; ++l)
      if (isStoredLag(l)) rig.pm->prob(0, c, l) = probability(c, l);
}

std::vector<float> maskOf(const std::vector<int>& active) {
  std::vector<float> m(kMaxChannel, 0.0f);
  for (int c : active) m[c] = 1.0f;
  return m;
}

twoCandidateNet constantNet(float outBias) {
  twoCandidateNet n{};
  n.outBias = outBias;
  return n;
}

TEST(PitchSearch, EmptyMaskGivesNoPitchAndComputesNothing) {
  modelRig rig(kChannels, 1);
  std::vector<float> m(kMaxChannel, 0.0f);
  m[3] = -1.0f;
  m[4] = -0.5f;
  EXPECT_EQ(rig.pm->maskToPitchML2(0, m.data(), 40, 280), 0);
  EXPECT_EQ(rig.pm->maskToPitchMAP(0, m.data(), 40, 280), 0);
  EXPECT_EQ(rig.pm->compareTwoCandidateMAP(0, m.data(), 100, 150), 0.0f);
  EXPECT_EQ(rig.pm->unitProbEvaluations, 0);
}

TEST(MaskToPitchML2, CountsUnitsStrictlyAboveThresholdAndKeepsTheFirstMaximum) {
  struct searchCase {
    const char* name;
    std::function<float(int, int)> probability;
    int expected;
  };
  const searchCase cases[] = {
      {"none above threshold", [](int, int) { return 0.3f; }, 40},
      {"at the threshold does not count", [](int, int l) { return l == 50 ? 0.5f : 0.4f; }, 40},
      {"equal counts: smaller lag wins",
       [](int c, int l) { return (l == 45 || l == 50) && c != 2 ? 0.9f : 0.2f; }, 45},
      {"more units beat higher probabilities",
       [](int c, int l) { return (l == 44 && c == 0)  ? 0.99f
                                 : (l == 52 && c < 2) ? 0.6f
                                                      : 0.1f; },
       52},
      {"the upper bound can win", [](int, int l) { return l == 60 ? 0.7f : 0.3f; }, 60},
  };
  for (const searchCase& s : cases) {
    modelRig rig(kChannels, 1);
    const std::vector<int> active{0, 1, 2};
    setProbabilities(rig, active, s.probability);
    EXPECT_EQ(rig.pm->maskToPitchML2(0, maskOf(active).data(), 40, 60), s.expected) << s.name;
  }
}

TEST(MaskToPitchML2, ComputesMissingProbabilitiesOfActiveChannelsOnly) {
  modelRig rig(kChannels, 1);
  std::vector<float> m(kMaxChannel, 0.0f);
  m[7] = 0.25f;
  m[9] = 1.0f;
  rig.pm->maskToPitchML2(0, m.data(), 100, 120);
  EXPECT_EQ(rig.pm->unitProbEvaluations, 2 * 21);
  EXPECT_GE(rig.pm->prob(0, 9, 120), -1.0f);
  EXPECT_LT(rig.pm->prob(0, 8, 110), -1.0f);
}

struct mapCase {
  const char* name;
  std::vector<int> active;
  std::function<float(int, int)> probability;
  int lo, hi;
  float class1OutBias;  // constant decision of the ratio-2 network: > 0 favours the larger lag
  int expected;
};

void runMapCases(const std::vector<mapCase>& cases) {
  for (const mapCase& s : cases) {
    modelRig rig(kChannels, 1);
    setProbabilities(rig, s.active, s.probability);
    rig.pm->twoCFNet[1] = constantNet(s.class1OutBias);
    EXPECT_EQ(rig.pm->maskToPitchMAP(0, maskOf(s.active).data(), s.lo, s.hi), s.expected) << s.name;
  }
}

std::function<float(int, int)> peaks(std::vector<std::pair<int, float>> atLag, float elsewhere) {
  return [atLag, elsewhere](int, int l) {
    for (const auto& p : atLag)
      if (p.first == l) return p.second;
    return elsewhere;
  };
}

TEST(MaskToPitchMAP, BoundsAndTies) {
  const std::vector<int> three{0, 1, 2};
  runMapCases({
      {"lo = hi", three, peaks({{70, 0.9f}}, 0.1f), 77, 77, 0.5f, 77},
      {"hi = lo + 1: hi never chosen", three, peaks({{78, 0.9f}}, 0.1f), 77, 78, 0.5f, 77},
      {"peak at hi is never chosen", three, [](int, int l) { return 0.01f * (l - 40); }, 40, 60,
       0.5f, 59},
      {"equal peaks keep the smaller lag", three, peaks({{60, 0.8f}, {80, 0.8f}}, 0.1f), 40, 100,
       0.5f, 60},
      {"all equal gives lo", three, [](int, int) { return 0.3f; }, 40, 100, 0.5f, 40},
  });
}

// The neighbours of the peaks at lo + 1 and hi - 1 are the unnormalised sums at lo and hi:
// with three channels a challenger there must beat three times the mean.
TEST(MaskToPitchMAP, ChallengersNextToTheBoundsFaceTheUnnormalisedSums) {
  const std::vector<int> three{0, 1, 2};
  runMapCases({
      {"lo + 1 below sum at lo", three, peaks({{49, 0.3f}, {50, 0.75f}, {100, 0.8f}}, 0.1f), 49,
       110, -0.5f, 100},
      {"lo + 1 above sum at lo", three, peaks({{49, 0.2f}, {50, 0.75f}, {100, 0.8f}}, 0.1f), 49,
       110, -0.5f, 50},
      {"hi - 1 below sum at hi", three, peaks({{50, 0.8f}, {100, 0.75f}, {101, 0.3f}}, 0.1f), 40,
       101, 0.5f, 50},
      {"hi - 1 above sum at hi", three, peaks({{50, 0.8f}, {100, 0.75f}, {101, 0.2f}}, 0.1f), 40,
       101, 0.5f, 100},
  });
}

// 0.4f lies above 0.5f - 0.1 in double precision but not above 0.5f - 0.1f in float.
TEST(MaskToPitchMAP, ChallengerMustComeWithinOneTenthOfTheBestInDouble) {
  const std::vector<int> one{5};
  runMapCases({
      {"0.4f challenges 0.5f", one, peaks({{50, 0.4f}, {100, 0.5f}}, 0.1f), 40, 120, -0.5f, 50},
      {"0.39f does not", one, peaks({{50, 0.39f}, {100, 0.5f}}, 0.1f), 40, 120, -0.5f, 100},
      {"a challenger must be a local peak", one,
       peaks({{50, 0.45f}, {51, 0.45f}, {100, 0.5f}}, 0.1f), 40, 120, -0.5f, 100},
  });
}

// Lags 70 and 120 stand in no near-integer ratio to 100 or to 50 (class 0), so the summed
// probabilities decide: the better-supported lag must win whichever side it is on.
TEST(MaskToPitchMAP, UnclassifiedChallengersWinOnlyWithMoreSupport) {
  const std::vector<int> three{0, 1, 2};
  runMapCases({
      {"below the best, less support", three, peaks({{70, 0.85f}, {100, 0.9f}}, 0.1f), 40, 130,
       0.5f, 100},
      {"above the best, less support", three, peaks({{100, 0.9f}, {120, 0.85f}}, 0.1f), 40, 130,
       0.5f, 100},
      // 50 takes over from 100 through the ratio-2 network, then 120 challenges 50.
      {"above the current best, more support", three,
       peaks({{50, 0.85f}, {100, 0.9f}, {120, 0.87f}}, 0.1f), 40, 130, -0.5f, 120},
      {"above the current best, less support", three,
       peaks({{50, 0.85f}, {100, 0.9f}, {120, 0.82f}}, 0.1f), 40, 130, -0.5f, 50},
  });
}

// ---- compareTwoCandidateMAP ----

TEST(CompareTwoCandidateMAP, LagRatioSelectsTheNetworkClassWhateverTheArgumentOrder) {
  struct ratioCase {
    int a, b, ratioClass;
  };
  const ratioCase cases[] = {
      {100, 200, 1}, {100, 150, 0}, {100, 220, 0}, {100, 180, 0}, {100, 219, 1},
      {100, 181, 1}, {80, 240, 2},  {50, 140, 0},  {50, 141, 2},  {50, 159, 2},
      {50, 160, 0},  {50, 200, 3},  {50, 225, 0},  {40, 186, 0},  {40, 190, 3},
      {50, 250, 3},  {40, 230, 3},  {40, 250, 3},  {40, 255, 0},
  };
  modelRig rig(kChannels, 1);
  const std::vector<int> three{0, 1, 2};
  // p(lo) - p(hi) = -0.3 in every channel: class 0 returns the negated plain sum, 0.9.
  setProbabilities(rig, three, [](int, int l) { return l <= 100 ? 0.2f : 0.5f; });
  for (int k = 1; k <= 3; ++k) rig.pm->twoCFNet[k] = constantNet(0.1f * k);
  const std::vector<float> m = maskOf(three);
  for (const ratioCase& r : cases) {
    const float expected = r.ratioClass == 0 ? 0.9f : std::tanh(0.1f * r.ratioClass);
    const float ab = rig.pm->compareTwoCandidateMAP(0, m.data(), r.a, r.b);
    const float ba = rig.pm->compareTwoCandidateMAP(0, m.data(), r.b, r.a);
    EXPECT_NEAR(ab, expected, 1e-6) << r.a << " / " << r.b;
    EXPECT_EQ(ab, ba) << r.a << " / " << r.b;
  }
}

TEST(CompareTwoCandidateMAP, UnclassifiedPairsFavourTheLagWithTheLargerSum) {
  modelRig rig(kChannels, 1);
  const std::vector<int> three{0, 1, 2};
  setProbabilities(rig, three, [](int c, int l) { return l == 100 ? 0.1f * c : 0.6f; });
  const std::vector<float> m = maskOf(three);
  // Σ p(150) - p(100) = 1.8 - 0.3
  EXPECT_NEAR(rig.pm->compareTwoCandidateMAP(0, m.data(), 100, 150), 1.5f, 1e-6);
  EXPECT_NEAR(rig.pm->compareTwoCandidateMAP(0, m.data(), 70, 100), -1.5f, 1e-6);
}

// A class network that passes input i alone through hidden unit h, with biases on both layers.
twoCandidateNet probeTwoCandidate(int i, int h) {
  twoCandidateNet n{};
  n.inWeight[i][h] = 1.0f;
  n.hidBias[h] = 0.1f;
  n.outWeight[h] = 1.0f;
  n.outBias = -0.05f;
  return n;
}

TEST(CompareTwoCandidateMAP, ClassNetworksSeeTheMeanDifferenceAndTheScaledSmallerLag) {
  modelRig rig(kChannels, 1);
  const std::vector<int> two{10, 11};
  // mean of p(100) - p(200): ((0.7 - 0.2) + (0.1 - 0.2)) / 2 = 0.2
  setProbabilities(rig, two, [](int c, int l) { return l == 200 ? 0.2f : c == 10 ? 0.7f : 0.1f; });
  const std::vector<float> m = maskOf(two);
  for (int h = 0; h < 3; ++h) {
    const double expected[2] = {0.2, 100.0 / 300.0};
    for (int i = 0; i < 2; ++i) {
      rig.pm->twoCFNet[1] = probeTwoCandidate(i, h);
      const double r = rig.pm->compareTwoCandidateMAP(0, m.data(), 200, 100);
      EXPECT_NEAR(std::atanh(std::atanh(r) + 0.05) - 0.1, expected[i], 1e-6)
          << "input " << i << ", hidden " << h;
    }
  }
}

}  // namespace

namespace {

// Once every probability is computed, the search remembers its results per frame by active
// channels and lags: a repeated search answers as before, and any change of the active units
// or of the lags searches again. Each channel favours its own lag, so every case below has
// its own answer.
TEST(MaskToPitchMAP, RememberedResultsFollowTheActiveUnitsAndTheLags) {
  struct searchCase {
    std::vector<int> active;
    int lo, hi;
  };
  const searchCase cases[] = {
      {{1, 2}, 40, 280}, {{1}, 40, 280},    {{2}, 40, 280},       {{1, 2}, 40, 280},
      {{1}, 40, 120},    {{2}, 150, 280},   {{1, 2, 3}, 40, 280}, {{3}, 40, 280},
      {{1}, 40, 280},    {{1, 2}, 40, 280}, {{2}, 40, 280},       {{3}, 60, 200},
  };
  const auto favourite = [](int c) { return 60 + 50 * c; };
  modelRig remembering(kChannels, 3);
  modelRig plain(kChannels, 3);
  for (modelRig* rig : {&remembering, &plain})
    for (int f = 0; f < 3; ++f)
      for (int c = 0; c < kChannels; ++c)
        for (int l = 0; l <= kMaxPitchLag; ++l)
          if (isStoredLag(l))
            rig->pm->prob(f, c, l) = 0.9f - 0.004f * std::abs(l - favourite(c) - 3 * f);
  remembering.pm->markProbabilitiesComplete();
  std::vector<int> answers;
  for (int round = 0; round < 2; ++round)
    for (int f = 0; f < 3; ++f)
      for (const searchCase& s : cases) {
        const std::vector<float> m = maskOf(s.active);
        const int want = plain.pm->maskToPitchMAP(f, m.data(), s.lo, s.hi);
        EXPECT_EQ(remembering.pm->maskToPitchMAP(f, m.data(), s.lo, s.hi), want)
            << "round " << round << ", frame " << f << ", lags " << s.lo << ".." << s.hi;
        answers.push_back(want);
      }
  std::sort(answers.begin(), answers.end());
  EXPECT_GE(std::unique(answers.begin(), answers.end()) - answers.begin(), 10)
      << "the cases differ in their answers";
}

}  // namespace
