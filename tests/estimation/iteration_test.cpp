// The iteration over all contours, its stopping rules, and the whole joint estimation with
// its final pruning.
#include <gtest/gtest.h>

#include <string>

#include "estimation_fixture.h"

namespace {

using namespace estimationTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string passesUpTo(int last) {
  std::string s;
  for (int i = 1; i <= last; ++i) s += std::to_string(i) + " ";
  return s;
}

TEST(iterationStop, changeGrowthAndPassLimits) {
  struct row {
    int passes, changed, growth;
    bool more;
  };
  const row rows[] = {
      {0, 1, 0, true},    {5, 0, 3, false}, {19, 1, 0, true},  {19, 1, -4, true}, {20, 1, 0, false},
      {20, 1, -1, false}, {20, 1, 1, true}, {25, 0, 2, false}, {49, 1, 7, true},  {50, 1, 7, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(continueIterating(r.passes, r.changed, r.growth), r.more)
        << r.passes << " passes, changed " << r.changed << ", growth " << r.growth;
}

TEST(iteration, withoutContoursRunsOnePass) {
  auto vm = makeStore(20);
  CaptureStdout();
  vm->iterativePitchEst();
  EXPECT_EQ(GetCapturedStdout(), "1 ");
  EXPECT_EQ(vm->numContour, 0);
}

TEST(iteration, growthAloneDoesNotContinueIt) {
  auto vm = makeStore(30);
  for (int f = 5; f <= 25; ++f) setSource(*vm, f, kBlockA, 100);
  placeContour(*vm, 0, 10, repeatLag(100, 5));
  vm->numContour = 1;
  CaptureStdout();
  vm->iterativePitchEst();
  EXPECT_EQ(GetCapturedStdout(), "1 ");
  ASSERT_EQ(vm->numContour, 1);
  EXPECT_EQ(vm->contours[0].startFrame, 9);
  EXPECT_EQ(vm->contours[0].endFrame, 15);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 9, repeatLag(100, 7)));
}

// Probabilities that rise with the lag move each re-estimation to the top of the window
// around the previous lag, 41 -> 48 -> 56 -> ... -> 259 -> 279, where the track settles.
TEST(iteration, runsWhileReEstimationsChangeTracks) {
  auto vm = makeStore(30);
  for (int f = 10; f <= 14; ++f) setRamp(*vm, f, kBlockA, true);
  placeContour(*vm, 0, 10, repeatLag(41, 5));
  vm->numContour = 1;
  CaptureStdout();
  vm->iterativePitchEst();
  EXPECT_EQ(GetCapturedStdout(), passesUpTo(13));
  ASSERT_EQ(vm->numContour, 1);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 10, repeatLag(279, 5)));
}

TEST(iteration, contourMovingIntoARemovedOnesIndexIsStillProcessed) {
  auto vm = makeStore(30);
  for (int f = 8; f <= 16; ++f) setSource(*vm, f, kBlockA, 100);
  placeContour(*vm, 0, 3, repeatLag(100, 3));
  for (int f = 3; f <= 5; ++f) clearMask(vm->contours[0].masks.row(f));  // loses every frame
  placeContour(*vm, 1, 10, repeatLag(100, 5));
  vm->numContour = 2;
  CaptureStdout();
  vm->iterativePitchEst();
  // The removal changed a track, so a second pass runs; both passes grew the contour.
  EXPECT_EQ(GetCapturedStdout(), "1 2 ");
  ASSERT_EQ(vm->numContour, 1);
  EXPECT_EQ(vm->contours[0].startFrame, 8);
  EXPECT_EQ(vm->contours[0].endFrame, 16);
}

// Contour 1 claims the units of block A of contour 0 with a higher value from the start, so
// contour 0 does not grow into frame 9 with them: that frame would not continue the units
// left to it (block C) and would be trimmed again, a change that would cost a second pass.
TEST(iteration, contestedUnitsAreSettledBeforeTheFirstPass) {
  const channels C{48, 8};
  auto vm = makeStore(30);
  for (int f = 9; f <= 14; ++f) setSource(*vm, f, kBlockA, 100);
  for (int f = 10; f <= 14; ++f) {
    setSource(*vm, f, C, 100);
    setSource(*vm, f, kBlockB, 250, 0.9f, 0.02f);
  }
  placeContour(*vm, 0, 10, repeatLag(100, 5), kBlockA);
  placeContour(*vm, 1, 10, repeatLag(250, 5), kBlockB);
  for (int f = 10; f <= 14; ++f) {
    setUnits(vm->contours[0].masks.row(f), C);
    setUnits(vm->contours[1].masks.row(f), kBlockA, 0.9f);
  }
  vm->numContour = 2;
  CaptureStdout();
  vm->iterativePitchEst();
  EXPECT_EQ(GetCapturedStdout(), "1 ");
  ASSERT_EQ(vm->numContour, 2);
  const contour& first = vm->contours[0];
  EXPECT_EQ(first.startFrame, 10);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 10, repeatLag(100, 5)));
  EXPECT_LE(first.masks[10][kBlockA.first], 0.0f);
  EXPECT_GT(first.masks[10][C.first], 0.0f);
  EXPECT_EQ(trackOf(*vm, 1), trackWith(30, 10, repeatLag(250, 5)));
}

// Each rule of the final pruning on one table of contours: which survive, in order, by
// their first lag. Lags outside a contour's recorded range and unvoiced frames never count.
TEST(pruning, eachRuleRemovesItsContours) {
  const std::vector<std::vector<int>> lags = {
      {50, 50, 50},    {120, 45, 120},     {120, 0, 120, 120}, {51, 51, 51},
      {100, 100, 100}, {45, 45, 120, 120}, {45, 45, 0, 120},
  };
  struct rule {
    lowLagPruning pruning;
    std::vector<int> keptFirstLags;
  };
  const rule rules[] = {
      {lowLagPruning::anyFrame, {120, 51, 100}},
      {lowLagPruning::mostFrames, {120, 120, 51, 100, 45}},
  };
  for (const rule& r : rules) {
    auto vm = makeStore(30);
    vm->settings.pruning = r.pruning;
    for (size_t k = 0; k < lags.size(); ++k) placeContour(*vm, static_cast<int>(k), 10, lags[k]);
    vm->numContour = static_cast<int>(lags.size());
    vm->contours[4].pitch.at(20) = 30;  // outside its recorded range
    vm->pruneLowLags();
    std::vector<int> kept;
    for (int c = 0; c < vm->numContour; ++c) kept.push_back(vm->contours[c].pitch[10]);
    EXPECT_EQ(kept, r.keptFirstLags) << static_cast<int>(r.pruning);
  }
  // A kept contour keeps its frames at low lags.
  auto vm = makeStore(30);
  vm->settings.pruning = lowLagPruning::mostFrames;
  placeContour(*vm, 0, 10, {120, 45, 120});
  vm->numContour = 1;
  vm->pruneLowLags();
  ASSERT_EQ(vm->numContour, 1);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 10, {120, 45, 120}));
}

// The whole estimation on frames whose units of block A are periodic and dominated by one
// source at a fixed lag.
TEST(jointEstimation, prunesAtLag50ButNot51) {
  struct row {
    int lag;
    int wantContours;
  };
  const row rows[] = {{50, 0}, {51, 1}};
  for (const row& r : rows) {
    const int n = 20;
    auto vm = makeStore(n);
    allocateFeatures(*vm);
    for (int f = 10; f <= 14; ++f) {
      setSource(*vm, f, kBlockA, r.lag, 0.9f, 0.45f);
      for (int c = kBlockA.first; c < kBlockA.first + kBlockA.count; ++c)
        vm->crossData[f].crossCorr[c] = 0.99f;
    }
    CaptureStdout();
    vm->dtmPitchMask();
    EXPECT_EQ(GetCapturedStdout(), "1 ") << "lag " << r.lag;
    ASSERT_EQ(vm->numContour, r.wantContours) << "lag " << r.lag;
    if (r.wantContours == 1) {
      EXPECT_EQ(trackOf(*vm, 0), trackWith(n, 10, repeatLag(r.lag, 5)));
    }
  }
}

}  // namespace
