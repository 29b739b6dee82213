// Growth of contours at their ends, joining of abutting contours and removal of octave
// duplicates.
#include <gtest/gtest.h>

#include "estimation_fixture.h"

namespace {

using namespace estimationTest;

struct growthCase {
  const char* name;
  int start, end;  ///< contour 0, lag 100 on block A
  bool blocker;    ///< contour 1 with lag blockerLag at frames 5 and 9, range as given
  int blockerLag, blockerStart, blockerEnd;
  channels unitsAt5;  ///< units dominated by the source at frame 5
  int wantStart, wantEnd;
};

void runGrowth(const growthCase& r) {
  const int n = 30;
  auto vm = makeStore(n);
  for (int f = 0; f < n; ++f) setSource(*vm, f, f == 5 ? r.unitsAt5 : kBlockA, 100);
  placeContour(*vm, 0, r.start, repeatLag(100, r.end - r.start + 1));
  vm->numContour = 1;
  if (r.blocker) {
    vm->numContour = 2;
    contour& b = vm->contours[1];
    b.pitch.at(5) = b.pitch.at(9) = r.blockerLag;
    setUnits(b.masks.row(5), kBlockB);
    setUnits(b.masks.row(9), kBlockB);
    b.startFrame = r.blockerStart;
    b.endFrame = r.blockerEnd;
  }
  vm->expandMask(0);

  const contour& rec = vm->contours[0];
  EXPECT_EQ(rec.startFrame, r.wantStart) << r.name;
  EXPECT_EQ(rec.endFrame, r.wantEnd) << r.name;
  for (int f : {r.start - 1, r.end + 1}) {
    if (f < 0 || f >= n) continue;
    const bool grown = f >= r.wantStart && f <= r.wantEnd;
    EXPECT_EQ(rec.pitch[f], grown ? 100 : 0) << r.name << ", frame " << f;
    // A grown frame keeps only units the neighbouring frame holds.
    EXPECT_EQ(rec.masks[f][kBlockB.first], 0.0f) << r.name << ", frame " << f;
    if (!grown) {
      EXPECT_EQ(activeUnits(rec.masks[f], vm->nChan), 0) << r.name << ", frame " << f;
    }
  }
}

TEST(growth, oneFrameAtEachEndWhenItContinuesTheContour) {
  const channels A = kBlockA;
  const growthCase rows[] = {
      {"both ends grow; frame 5 is the first that may", 6, 8, false, 0, 0, 0, A, 5, 9},
      {"a contour starting at frame 5 does not grow backwards", 5, 8, false, 0, 0, 0, A, 5, 9},
      {"a contour ending at the last frame does not grow forwards", 20, 29, false, 0, 0, 0, A, 19,
       29},
      {"another contour covering the frames with the same lag blocks", 6, 8, true, 100, 0, 29, A, 6,
       8},
      {"a lag differing by 1 does not block", 6, 8, true, 101, 0, 29, A, 5, 9},
      {"the same lag outside the other contour's range does not block", 6, 8, true, 100, 10, 29, A,
       5, 9},
      {"8 of 16 units shared: not more than half", 6, 8, false, 0, 0, 0, channels{8, 16}, 6, 9},
      {"9 of 16 units shared", 6, 8, false, 0, 0, 0, channels{7, 16}, 5, 9},
  };
  for (const growthCase& r : rows) runGrowth(r);
}

// The candidate lag is searched in the window around the end frame's lag (80..120 for 100):
// units whose probabilities rise with the lag choose 119, which continues the contour; falling
// ones choose 80, which does not.
TEST(growth, candidateLagFromTheWindowAroundTheEndFrame) {
  auto vm = makeStore(30);
  placeContour(*vm, 0, 6, repeatLag(100, 3));
  vm->numContour = 1;
  setRamp(*vm, 5, kBlockA, true);
  setRamp(*vm, 9, kBlockA, false);
  vm->expandMask(0);
  EXPECT_EQ(vm->contours[0].startFrame, 5);
  EXPECT_EQ(vm->contours[0].endFrame, 8);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 5, {119, 100, 100, 100}));
}

// The candidate mask is computed in the scratch record without clearing it first: a unit's
// value sees the record's earlier contents for the channels above it. Here each unit's mask
// value depends on its own probability and on that of the channel above, unless that channel
// is marked as taken away (-1) in the scratch record, as a removed last contour leaves it.
TEST(growth, candidateMaskSeesStaleScratchValuesAbove) {
  struct row {
    float staleAt16;
    int wantStart;
  };
  const row rows[] = {{-1.0f, 5}, {0.0f, 6}};
  for (const row& r : rows) {
    const int n = 30;
    auto vm = makeStore(n);
    for (int c = 0; c < vm->nChan; ++c) vm->muNet[c].inWeight[centreInput(vm->nChan) + 1][0] = 1.0f;
    for (int f = 6; f < n; ++f) setSource(*vm, f, kBlockA, 100);
    // Units 7..15 weakly at lag 100; unit 16 at -0.5 pulls unit 15 below 0 unless excluded.
    setSource(*vm, 5, channels{7, 9}, 100, 0.3f);
    placeContour(*vm, 0, 6, repeatLag(100, n - 6));
    placeContour(*vm, 1, 5, {100}, channels{0, 0});
    vm->contours[1].masks.row(5)[16] = r.staleAt16;
    vm->numContour = 2;
    vm->removeContour(1);

    vm->expandMask(0);
    EXPECT_EQ(vm->contours[0].startFrame, r.wantStart) << "stale value " << r.staleAt16;
  }
}

struct joinCase {
  const char* name;
  int startA, endA, lagA;
  channels blockA;
  int startB, endB, lagB;
  channels blockB;
  bool joined;
};

TEST(joining, abuttingContinuousContoursJoinIntoTheLowerIndex) {
  const channels A = kBlockA, B = kBlockB;
  const joinCase rows[] = {
      {"end 99, start 100", 90, 99, 100, A, 100, 109, 110, A, true},
      {"the later contour has the lower index", 100, 109, 110, A, 90, 99, 100, A, true},
      {"a one-frame gap", 90, 99, 100, A, 101, 109, 110, A, false},
      {"discontinuous lags", 90, 99, 100, A, 100, 109, 120, A, false},
      {"disagreeing masks", 90, 99, 100, A, 100, 109, 110, B, false},
  };
  for (const joinCase& r : rows) {
    const int n = 120;
    auto vm = makeStore(n);
    placeContour(*vm, 0, r.startA, repeatLag(r.lagA, r.endA - r.startA + 1), r.blockA);
    placeContour(*vm, 1, r.startB, repeatLag(r.lagB, r.endB - r.startB + 1), r.blockB);
    vm->numContour = 2;
    const std::vector<int> lagsA = trackOf(*vm, 0), lagsB = trackOf(*vm, 1);
    EXPECT_EQ(vm->isConnected(1, 0), r.joined ? 1 : 0) << r.name;
    EXPECT_EQ(vm->isConnected(0, 1), r.joined ? 1 : 0) << r.name;

    vm->mergeContour();
    const contour& first = vm->contours[0];
    EXPECT_EQ(first.startFrame, r.startA) << r.name;
    EXPECT_EQ(first.endFrame, r.endA) << r.name;
    if (r.joined) {
      ASSERT_EQ(vm->numContour, 1) << r.name;
      std::vector<int> both = lagsA;
      for (int f = r.startB; f <= r.endB; ++f) both[f] = lagsB[f];
      EXPECT_EQ(trackOf(*vm, 0), both) << r.name;
      EXPECT_GT(first.masks[r.startB][r.blockB.first], 0.0f) << r.name;
    } else {
      ASSERT_EQ(vm->numContour, 2) << r.name;
      EXPECT_EQ(trackOf(*vm, 0), lagsA) << r.name;
      EXPECT_EQ(trackOf(*vm, 1), lagsB) << r.name;
    }
  }
}

TEST(joining, eachContourAbsorbsOneOtherPerCall) {
  // Contour 0 (frames 10-12) continues into contour 1 (13-15) and from contour 3 (7-9).
  auto vm = makeStore(30);
  placeContour(*vm, 0, 10, repeatLag(100, 3));
  placeContour(*vm, 1, 13, repeatLag(100, 3));
  placeContour(*vm, 2, 16, repeatLag(100, 3));
  placeContour(*vm, 3, 7, repeatLag(100, 3));
  vm->numContour = 4;
  vm->mergeContour();
  ASSERT_EQ(vm->numContour, 3);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 10, repeatLag(100, 6)));
  EXPECT_EQ(vm->contours[0].endFrame, 12);  // the recorded range is not extended
  EXPECT_EQ(trackOf(*vm, 1), trackWith(30, 16, repeatLag(100, 3)));
  EXPECT_EQ(trackOf(*vm, 2), trackWith(30, 7, repeatLag(100, 3)));
}

struct overlapCase {
  const char* name;
  int startA, endA, lagA;
  int startB, endB, lagB;
  int zeroFrameA;      ///< a frame of contour 0 without lag, or -1
  bool swapArguments;  ///< call isOverlap(1, 0) instead of isOverlap(0, 1)
  int wantResult;
  std::vector<int> wantLags;  ///< lag of each remaining contour
};

TEST(octaveDuplicates, overlapOfThreeFramesWithLagsAnOctaveApart) {
  const overlapCase rows[] = {
      {"50 and 105", 10, 12, 50, 10, 12, 105, -1, false, 1, {50}},
      {"50 and 106", 10, 12, 50, 10, 12, 106, -1, false, -2, {50, 106}},
      {"50 and 99", 10, 12, 50, 10, 12, 99, -1, false, -2, {50, 99}},
      {"100 and 200", 10, 12, 100, 10, 12, 200, -1, false, 1, {100}},
      {"100 and 210", 10, 12, 100, 10, 12, 210, -1, false, 1, {100}},
      {"100 and 211", 10, 12, 100, 10, 12, 211, -1, false, -2, {100, 211}},
      {"100 and 199", 10, 12, 100, 10, 12, 199, -1, false, -2, {100, 199}},
      {"57 and 119", 10, 12, 57, 10, 12, 119, -1, false, 1, {57}},
      {"57 and 120: 20 times the deviation equals the larger lag",
       10,
       12,
       57,
       10,
       12,
       120,
       -1,
       false,
       -2,
       {57, 120}},
      {"common range of 2 frames", 10, 12, 50, 11, 13, 100, -1, false, -2, {50, 100}},
      {"larger lag removed, index above b", 10, 12, 50, 10, 12, 100, -1, true, -1, {50}},
      {"overlap covers only the shorter: it goes whatever its lag",
       10,
       12,
       50,
       10,
       19,
       100,
       -1,
       false,
       1,
       {100}},
      {"the same, arguments exchanged", 10, 12, 50, 10, 19, 100, -1, true, 0, {100}},
      {"overlap covers only the shorter, which has the larger lag",
       10,
       19,
       50,
       10,
       12,
       100,
       -1,
       false,
       1,
       {50}},
      {"overlap of half of each", 10, 15, 50, 13, 18, 100, -1, false, -2, {50, 100}},
      {"a common frame without lag", 10, 12, 50, 10, 12, 100, 11, false, -2, {50, 100}},
  };
  for (const overlapCase& r : rows) {
    auto vm = makeStore(30);
    placeContour(*vm, 0, r.startA, repeatLag(r.lagA, r.endA - r.startA + 1));
    placeContour(*vm, 1, r.startB, repeatLag(r.lagB, r.endB - r.startB + 1));
    if (r.zeroFrameA >= 0) vm->contours[0].pitch.at(r.zeroFrameA) = 0;
    vm->numContour = 2;
    const int result = r.swapArguments ? vm->isOverlap(1, 0) : vm->isOverlap(0, 1);
    EXPECT_EQ(result, r.wantResult) << r.name;
    ASSERT_EQ(vm->numContour, static_cast<int>(r.wantLags.size())) << r.name;
    for (int k = 0; k < vm->numContour; ++k)
      EXPECT_EQ(vm->contours[k].pitch[vm->contours[k].startFrame], r.wantLags[k]) << r.name;
  }
}

// Removing a contour above the one being scanned restarts its scan, which so meets the
// contour that moved down into the removed index: here 100 meets 50 and goes before it could
// meet the second 200, which survives as 200 and 50 are no octave pair.
TEST(octaveDuplicates, scanRestartsAfterARemovalAbove) {
  auto vm = makeStore(30);
  placeContour(*vm, 0, 10, repeatLag(100, 5));
  placeContour(*vm, 1, 10, repeatLag(200, 5));
  placeContour(*vm, 2, 10, repeatLag(50, 5));
  placeContour(*vm, 3, 10, repeatLag(200, 5));
  vm->numContour = 4;
  vm->mergeContour();
  ASSERT_EQ(vm->numContour, 2);
  EXPECT_EQ(vm->contours[0].pitch[10], 50);
  EXPECT_EQ(vm->contours[1].pitch[10], 200);
}

}  // namespace
