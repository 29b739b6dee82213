// Re-estimation of a contour from its mask, reliable frames, repair, trimming and the
// exclusion of contested units.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "estimation_fixture.h"
#include "support/value_sequence.h"

namespace {

using namespace estimationTest;

TEST(reEstimation, searchesTheLagWindowAroundThePreviousLag) {
  struct row {
    int previous;
    bool rising;  ///< probabilities rise with the lag: the top of the window wins
    int expected;
  };
  // The top lag of a window is never chosen, so a rising ramp gives the lag below it.
  const row rows[] = {
      {0, false, 40},  {0, true, 279}, {100, false, 80},  {100, true, 119},
      {45, false, 40}, {45, true, 53}, {250, false, 200}, {250, true, 279},
  };
  for (const row& r : rows) {
    auto vm = makeStore(3);
    vm->numContour = 1;
    placeContour(*vm, 0, 1, {r.previous});
    setRamp(*vm, 1, kBlockA, r.rising);
    vm->reEstimatePitch(0);
    const contour& rec = vm->contours[0];
    EXPECT_EQ(rec.prevPitch[1], r.previous);
    EXPECT_EQ(rec.pitch[1], r.expected)
        << "previous " << r.previous << (r.rising ? " rising" : " falling");
    EXPECT_EQ(rec.startFrame, 1);
    EXPECT_EQ(rec.endFrame, 1);
    // The whole mask is recomputed at the new lag: the units of the ramp support every lag,
    // the others none.
    EXPECT_EQ(activeUnits(rec.masks[1], vm->nChan), kBlockA.count);
    EXPECT_LT(rec.masks[1][kBlockB.first], 0.0f);
  }
}

// One frame of a contour set-up: the contour's lag and mask units there, and the source that
// dominates the mask's units in that frame.
struct frameSetup {
  int frame;
  int contourLag;
  bool hasMask;
  channels block;
  int sourceLag;
};

struct refinementCase {
  const char* name;
  std::vector<frameSetup> frames;
  std::map<int, int> wantLags;  ///< frames with a lag after the refinement
  int wantStart, wantEnd;
};

std::vector<frameSetup> steadyFrames(int first, int last, int lag) {
  std::vector<frameSetup> v;
  for (int f = first; f <= last; ++f) v.push_back({f, lag, true, kBlockA, lag});
  return v;
}

std::map<int, int> steadyLags(int first, int last, int lag) {
  std::map<int, int> m;
  for (int f = first; f <= last; ++f) m[f] = lag;
  return m;
}

void runRefinement(refinementCase r) {
  const int n = 30;
  auto vm = makeStore(n);
  vm->numContour = 1;
  contour& rec = vm->contours[0];
  rec.startFrame = n;
  rec.endFrame = 0;
  for (const frameSetup& s : r.frames) {
    rec.pitch.at(s.frame) = s.contourLag;
    if (s.hasMask) setUnits(rec.masks.row(s.frame), s.block);
    setSource(*vm, s.frame, s.block, s.sourceLag);
    // Without mask units, the units would still support lag 0: a mask recomputed there
    // would hold them.
    if (!s.hasMask)
      for (int c = s.block.first; c < s.block.first + s.block.count; ++c)
        vm->prob(s.frame, c, 0) = 0.9f;
    rec.startFrame = std::min(rec.startFrame, s.frame);
    rec.endFrame = std::max(rec.endFrame, s.frame);
  }
  vm->maskToPitch(0);

  for (int f = 0; f < n; ++f) {
    const auto it = r.wantLags.find(f);
    const int want = it == r.wantLags.end() ? 0 : it->second;
    EXPECT_EQ(rec.pitch[f], want) << r.name << ", frame " << f;
    // Frames without a lag keep no unit; frames with one keep some.
    EXPECT_EQ(activeUnits(rec.masks[f], vm->nChan) > 0, want > 0) << r.name << ", frame " << f;
  }
  EXPECT_EQ(rec.startFrame, r.wantStart) << r.name;
  EXPECT_EQ(rec.endFrame, r.wantEnd) << r.name;
}

TEST(refinement, keepsReliableFramesRepairsAndTrims) {
  std::vector<refinementCase> rows;

  rows.push_back({"three continuous frames are all kept; a neighbour on other units goes",
                  steadyFrames(10, 12, 100), steadyLags(10, 12, 100), 10, 12});
  rows.back().frames.push_back({13, 100, true, kBlockB, 100});

  rows.push_back({"an isolated voiced frame is cleared", steadyFrames(10, 12, 100),
                  steadyLags(10, 12, 100), 10, 12});
  rows.back().frames.push_back({20, 100, true, kBlockA, 100});

  // Frame 9 loses its lag in the re-estimation and so lies outside the new range, which the
  // repair (run for the isolated frame 20) does not leave.
  rows.push_back({"a frame that loses its lag leaves the range", steadyFrames(10, 14, 100),
                  steadyLags(10, 14, 100), 10, 14});
  rows.back().frames.push_back({9, 100, false, kBlockA, 100});
  rows.back().frames.push_back({20, 100, true, kBlockA, 100});

  rows.push_back(
      {"a contour without mask units loses every frame", steadyFrames(10, 12, 100), {}, 30, 0});
  for (frameSetup& s : rows.back().frames) s.hasMask = false;

  // Frame 13 starts at lag 150, where its units peak: re-estimated from frame 12's lag it gets
  // the top of the window around 100, which continues the contour.
  rows.push_back({"a discontinuous middle frame is repaired from its predecessor",
                  steadyFrames(10, 16, 100), steadyLags(10, 16, 100), 10, 16});
  rows.back().frames[3] = {13, 150, true, kBlockA, 150};
  rows.back().wantLags[13] = 119;

  rows.push_back({"a middle frame that stays on other units becomes a gap",
                  steadyFrames(10, 16, 100), steadyLags(10, 16, 100), 10, 16});
  rows.back().frames[3] = {13, 100, true, kBlockB, 100};
  rows.back().wantLags.erase(13);

  for (const refinementCase& r : rows) runRefinement(r);
}

// Reliable frames 12 (lag 100) and 16 (lag 160); the units peak at lag 100 everywhere.
// Frame 11 takes its window from 12; 13 to 15 follow 12 forwards, each from its predecessor
// (preferred over a reliable successor); frame 10 has no reliable neighbour when visited.
TEST(repair, runsForwardFromAReliableFrameAndBackOneFrame) {
  auto vm = makeStore(30);
  vm->numContour = 1;
  placeContour(*vm, 0, 10, {150, 150, 100, 150, 150, 150, 160});
  for (int f = 10; f <= 16; ++f) setSource(*vm, f, kBlockA, 100);
  contour& rec = vm->contours[0];
  for (int i = 0; i < vm->numFrame + 2; ++i) rec.reliable.at(i) = 0;
  rec.reliable.at(12 + 1) = 1;
  rec.reliable.at(16 + 1) = 1;

  vm->developeContour(0);
  EXPECT_EQ(trackOf(*vm, 0), trackWith(30, 10, {150, 100, 100, 100, 100, 100, 160}));
  // The masks over the range are recomputed for the repaired lags.
  for (int f = 10; f <= 16; ++f) {
    EXPECT_GT(rec.masks[f][0], 0.0f) << f;
    EXPECT_LT(rec.masks[f][kBlockB.first], 0.0f) << f;
  }
}

TEST(repair, frameAfterOneRepairedToNoLagSearchesTheWholeRange) {
  auto vm = makeStore(30);
  vm->numContour = 1;
  placeContour(*vm, 0, 10, {100, 100, 100});
  contour& rec = vm->contours[0];
  clearMask(rec.masks.row(11));
  setSource(*vm, 12, kBlockA, 250);
  for (int i = 0; i < vm->numFrame + 2; ++i) rec.reliable.at(i) = 0;
  rec.reliable.at(10 + 1) = 1;

  vm->developeContour(0);
  EXPECT_EQ(rec.pitch[11], 0);
  EXPECT_EQ(rec.pitch[12], 250);
}

TEST(contestedUnits, goToTheContourWithTheHigherValue) {
  // Per channel: contour 0's value, contour 1's value, contour 0's value afterwards.
  struct row {
    float mine, other, want;
  };
  const row rows[] = {
      {0.5f, 0.5f, 0.5f},   {0.4f, 0.6f, -1.0f}, {0.6f, 0.4f, 0.6f},
      {-0.2f, 0.6f, -0.2f}, {0.0f, 0.6f, 0.0f},  {0.3f, -1.0f, 0.3f},
  };
  const int nRows = static_cast<int>(sizeof rows / sizeof rows[0]);
  auto vm = makeStore(30);
  vm->numContour = 2;
  contour& mine = vm->contours[0];
  contour& other = vm->contours[1];
  // Contour 0 covers frames 10..11 and has a lag at 12 outside its range. Contour 1's range
  // lies elsewhere; it is voiced at 10 and 12 but not at 11. Record 2 (not a contour) claims
  // everything.
  for (int f = 10; f <= 12; ++f) mine.pitch.at(f) = 100;
  mine.startFrame = 10;
  mine.endFrame = 11;
  other.pitch.at(10) = 200;
  other.pitch.at(12) = 200;
  other.startFrame = 20;
  other.endFrame = 22;
  vm->ensureContourRecords(3);
  contour& notAContour = vm->contours[2];
  notAContour.pitch.at(10) = notAContour.pitch.at(11) = 150;
  for (int f = 10; f <= 12; ++f)
    for (int c = 0; c < nRows; ++c) {
      mine.masks.row(f)[c] = rows[c].mine;
      other.masks.row(f)[c] = rows[c].other;
      notAContour.masks.row(f)[c] = 0.99f;
    }

  vm->reDetermineMask(0);
  for (int c = 0; c < nRows; ++c) {
    EXPECT_EQ(mine.masks[10][c], rows[c].want) << rows[c].mine << " vs " << rows[c].other;
    EXPECT_EQ(mine.masks[11][c], rows[c].mine) << "no other contour voiced at frame 11";
    EXPECT_EQ(mine.masks[12][c], rows[c].mine) << "frame 12 is outside the range";
    EXPECT_EQ(other.masks[10][c], rows[c].other) << "only the contour examined changes";
  }
}

}  // namespace

namespace {

using hxtest::valueSequence;

/// A contour over frames 2..17 of 20 under random multi-unit networks whose outputs spread
/// around -0.99, with random probabilities and masks, so that many recomputed units cross it.
std::unique_ptr<voicedMask> saturatedContour(int nChan) {
  auto vm = makeStore(20, nChan);
  valueSequence v(7);
  for (int c = 0; c < nChan; ++c) {
    multiUnitNet& net = vm->muNet[c];
    for (int i = 0; i < multiUnitInputCount(nChan); ++i)
      for (int h = 0; h < 2; ++h) net.inWeight[i][h] = v.next(0.15f);
    for (int h = 0; h < 2; ++h) {
      net.hidBias[h] = v.next(0.5f);
      net.outWeight[h] = v.next(1.5f);
    }
    net.outBias = -2.65f + v.next(0.3f);  // outputs spread around -0.99
  }
  vm->numContour = 1;
  std::vector<int> lags;
  for (int f = 2; f <= 17; ++f) lags.push_back(90 + f);
  placeContour(*vm, 0, 2, lags);
  contour& k = vm->contours[0];
  for (int f = 0; f < 20; ++f)
    for (int c = 0; c < nChan; ++c) {
      k.masks.row(f)[c] = v.next(1.0f);
      vm->prob(f, c, k.pitch[f]) = v.next(1.0f);
    }
  vm->probabilitiesComplete = true;
  return vm;
}

// The frame-by-frame and the all-frames evaluations re-evaluate exactly the units whose inputs
// saw a mask below -0.99 during the in-place computation, so they give the in-place values bit
// for bit, on both arithmetic paths.
TEST(maskRecomputation, batchedUnitsGiveTheInPlaceValues) {
  for (int nChan : {64, 128}) {
    for (bool exact : {true, false}) {
      auto inPlace = saturatedContour(nChan);
      auto byFrame = saturatedContour(nChan);
      auto parallel = saturatedContour(nChan);
      for (auto* vm : {&inPlace, &byFrame, &parallel}) (*vm)->settings.exact = exact;
      std::vector<float> old(20 * nChan);
      for (int f = 0; f < 20; ++f)
        for (int c = 0; c < nChan; ++c) old[f * nChan + c] = inPlace->contours[0].masks[f][c];
      inPlace->probabilitiesComplete = false;  // the plain in-place order
      inPlace->recomputeMasks(0);
      for (int f = byFrame->contours[0].startFrame; f <= byFrame->contours[0].endFrame; ++f)
        byFrame->recomputeFrameInPlace(f, 0, nullptr, nullptr);
      parallel->recomputeMasksTogether(0);
      int crossings = 0, newBelow = 0;
      for (int f = 0; f < 20; ++f)
        for (int c = 0; c < nChan; ++c) {
          const float want = inPlace->contours[0].masks[f][c];
          crossings += (old[f * nChan + c] < -0.99f) != (want < -0.99f);
          newBelow += f >= 2 && f <= 17 && want < -0.99f;
          const std::string where = std::to_string(nChan) + (exact ? " exact" : " fast") +
                                    ": frame " + std::to_string(f) + ", " + std::to_string(c);
          ASSERT_EQ(byFrame->contours[0].masks[f][c], want) << "by frame, " << where;
          ASSERT_EQ(parallel->contours[0].masks[f][c], want) << "all frames, " << where;
        }
      EXPECT_GT(crossings, 10) << "the case exercises re-evaluation";
      EXPECT_GT(newBelow, 10) << "new values below -0.99 force re-evaluation";
    }
  }
}

}  // namespace
