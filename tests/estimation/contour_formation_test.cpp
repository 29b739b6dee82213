// Candidate exchange, contour cutting and the initial estimation.
#include <gtest/gtest.h>

#include "estimation_fixture.h"

namespace {

using namespace estimationTest;

/// Mask ids of the tracks in these tests: 0 = no unit, k = channels 10(k-1) .. 10(k-1)+9.
channels maskBlock(int id) { return channels{10 * (id - 1), 10}; }

// The blocks of different ids share no channel, so masks with equal ids agree fully and masks with
// different ids do not agree at all. An id of 0 leaves the frame's mask empty.
void fillMasks(mask* masks, const std::vector<int>& ids) {
  for (size_t f = 0; f < ids.size(); ++f) {
    clearMask(masks[f]);
    if (ids[f] > 0) setUnits(masks[f], maskBlock(ids[f]));
  }
}

/// The id of a mask filled by fillMasks, -1 for anything else.
int maskId(const float* m, int nChan) {
  // Ids 0 to 4 cover the masks these tests build. A block with even one channel added or lost
  // matches none of them and gives -1, so a partly copied mask is noticed.
  for (int id = 0; id <= 4; ++id) {
    mask expected;
    clearMask(expected);
    if (id > 0) setUnits(expected, maskBlock(id));
    bool same = true;
    for (int c = 0; c < nChan; ++c) same = same && m[c] == expected[c];
    if (same) return id;
  }
  return -1;
}

TEST(candidateExchange, tracksStayContinuous) {
  struct row {
    const char* name;
    std::vector<int> lags1, masks1, lags2, masks2;
    std::vector<int> wantLags1, wantMasks1, wantLags2, wantMasks2;
  };
  // Each row gives lags and mask ids of track 1, then of track 2, followed by the wanted values in
  // the same order. In the last row 100 and 102 continue either track, yet the candidates of frame
  // 1 still change places.
  const row rows[] = {
      {"crossing candidates are exchanged from the crossing on",
       {100, 100, 200, 200},
       {1, 1, 2, 2},
       {200, 200, 100, 100},
       {2, 2, 1, 1},
       {100, 100, 100, 100},
       {1, 1, 1, 1},
       {200, 200, 200, 200},
       {2, 2, 2, 2}},
      {"crossing lags with masks that do not continue stay",
       {100, 100, 200, 200},
       {1, 1, 3, 3},
       {200, 200, 100, 100},
       {2, 2, 4, 4},
       {100, 100, 200, 200},
       {1, 1, 3, 3},
       {200, 200, 100, 100},
       {2, 2, 4, 4}},
      {"a first candidate continuing the second track moves into it",
       {0, 100},
       {0, 1},
       {105, 0},
       {1, 0},
       {0, 0},
       {0, 0},
       {105, 100},
       {1, 1}},
      {"a second candidate continuing the first track moves into it",
       {100, 0},
       {1, 0},
       {0, 105},
       {0, 1},
       {100, 105},
       {1, 1},
       {0, 0},
       {0, 0}},
      {"continuing its own track does not prevent the exchange",
       {100, 100},
       {1, 1},
       {102, 102},
       {1, 1},
       {100, 102},
       {1, 1},
       {102, 100},
       {1, 1}},
  };
  for (const row& r : rows) {
    const int n = static_cast<int>(r.lags1.size());
    auto vm = makeStore(n);
    std::vector<int> t1 = r.lags1, t2 = r.lags2;
    auto m1 = makeMasks(n), m2 = makeMasks(n);
    fillMasks(m1.get(), r.masks1);
    fillMasks(m2.get(), r.masks2);
    // The exchange happens in place, and a mask has to move together with its lag; hence the lags
    // and the mask ids are both compared below.
    vm->switchCandidate(t1.data(), m1.get(), t2.data(), m2.get());
    EXPECT_EQ(t1, r.wantLags1) << r.name;
    EXPECT_EQ(t2, r.wantLags2) << r.name;
    for (int f = 0; f < n; ++f) {
      EXPECT_EQ(maskId(m1[f], vm->nChan), r.wantMasks1[f]) << r.name << ", frame " << f;
      EXPECT_EQ(maskId(m2[f], vm->nChan), r.wantMasks2[f]) << r.name << ", frame " << f;
    }
  }
}

TEST(contourCutting, runsOfThreeOrMoreContinuousFrames) {
  struct span {
    int start, end;
  };
  struct row {
    const char* name;
    std::vector<int> lags, masks;
    std::vector<span> want;
  };
  // Continuity is judged between neighbouring frames, not against the start of the run: in the
  // third row 120 is too far from 100 but continues 110, so the contour reaches frame 5. A step
  // from 100 to 130 breaks it, since 30 is not below a fifth of 100.
  const row rows[] = {
      {"three frames", {0, 100, 100, 100, 0, 0}, {0, 1, 1, 1, 0, 0}, {{1, 3}}},
      {"two frames twice", {0, 100, 100, 0, 100, 100, 0}, {0, 1, 1, 0, 1, 1, 0}, {}},
      {"run to the last frame", {0, 0, 100, 100, 110, 120}, {0, 0, 1, 1, 1, 1}, {{2, 5}}},
      {"pitch break; the stopping frame starts the next contour",
       {100, 100, 100, 130, 130, 130},
       {1, 1, 1, 1, 1, 1},
       {{0, 2}, {3, 5}}},
      {"mask break", {100, 100, 100, 100, 100, 100}, {1, 1, 1, 2, 2, 2}, {{0, 2}, {3, 5}}},
      {"extension ends at a mask break",
       {0, 100, 100, 100, 100, 100},
       {0, 1, 1, 1, 1, 3},
       {{1, 4}}},
  };
  for (const row& r : rows) {
    const int n = static_cast<int>(r.lags.size());
    auto vm = makeStore(n);
    std::vector<int> track = r.lags;
    auto masks = makeMasks(n);
    fillMasks(masks.get(), r.masks);
    vm->findContour(track.data(), masks.get());
    // A wrong count has to stop the test here, because the loop below indexes the wanted spans by
    // contour.
    ASSERT_EQ(vm->numContour, static_cast<int>(r.want.size())) << r.name;
    for (int k = 0; k < vm->numContour; ++k) {
      const contour& rec = vm->contours[k];
      EXPECT_EQ(rec.startFrame, r.want[k].start) << r.name;
      EXPECT_EQ(rec.endFrame, r.want[k].end) << r.name;
      // A record covers all frames of the signal, and those outside its span must hold lag 0 and
      // an empty mask.
      for (int f = 0; f < n; ++f) {
        const bool inside = f >= r.want[k].start && f <= r.want[k].end;
        EXPECT_EQ(rec.pitch[f], inside ? r.lags[f] : 0) << r.name << ", frame " << f;
        EXPECT_EQ(maskId(rec.masks[f], vm->nChan), inside ? r.masks[f] : 0)
            << r.name << ", frame " << f;
      }
    }
  }
}

TEST(contourCutting, moreContoursThanTheInitialRecordsAreKept) {
  const int runs = kInitialContourRecords + 1;
  const int n = 3 * runs;
  auto vm = makeStore(n, 16);
  std::vector<int> track(n);
  auto masks = makeMasks(n);
  for (int f = 0; f < n; ++f) {
    // Lags alternate every three frames between 100 and 150, a difference of 50 against a limit of
    // 20. The masks are the same throughout, so the pitch alone cuts the track, giving one contour
    // more than the initial records.
    track[f] = (f / 3) % 2 == 0 ? 100 : 150;
    setUnits(masks[f], channels{0, 8});
  }
  vm->findContour(track.data(), masks.get());
  ASSERT_EQ(vm->numContour, runs);
  // The reference is read only before expandMask, which may add records and so move the existing
  // ones.
  const contour& last = vm->contours[runs - 1];
  EXPECT_EQ(last.startFrame, n - 3);
  EXPECT_EQ(last.endFrame, n - 1);
  EXPECT_EQ(last.pitch[n - 1], track[n - 1]);
  // Frame n - 4 belongs to the contour before and must not leak into this record.
  EXPECT_EQ(last.pitch[n - 4], 0);

  // Growing the last contour uses the record after it as scratch space.
  vm->expandMask(runs - 1);
  EXPECT_GT(static_cast<int>(vm->contours.size()), runs);
  // The scratch record must not be counted as a contour.
  EXPECT_EQ(vm->numContour, runs);
}

TEST(contourFormation, duplicatesGoBeforeCuttingAndTheFirstTrackComesFirst) {
  struct row {
    const char* name;
    int lag1, lag2;
    std::vector<int> wantLags;
  };
  // Lags 100 and 104 differ by less than a twentieth, so the second track is cleared before it can
  // be cut into a contour. In the other row 150 comes before 100, which shows that the order
  // follows the tracks and not the lags.
  const row rows[] = {
      {"a duplicate second candidate yields no contour", 100, 104, {100}},
      {"contours of the first track come first", 150, 100, {150, 100}},
  };
  for (const row& r : rows) {
    const int n = 5;
    auto vm = makeStore(n);
    vm->numContour = 7;  // replaced, not appended to
    std::vector<int> t1(n, r.lag1), t2(n, r.lag2);
    auto m1 = makeMasks(n), m2 = makeMasks(n);
    fillMasks(m1.get(), std::vector<int>(n, 1));
    fillMasks(m2.get(), std::vector<int>(n, 2));
    vm->convCont(t1.data(), m1.get(), t2.data(), m2.get());
    ASSERT_EQ(vm->numContour, static_cast<int>(r.wantLags.size())) << r.name;
    for (int k = 0; k < vm->numContour; ++k) {
      EXPECT_EQ(trackOf(*vm, k), repeatLag(r.wantLags[k], n)) << r.name;
      // Track 1 was filled with mask id 1 and track 2 with id 2, so contour k must carry id k + 1.
      EXPECT_EQ(maskId(vm->contours[k].masks[0], vm->nChan), k + 1) << r.name;
    }
  }
}

// Frames 5 to 14 of 20 carry source A (channels 0-15) at lag 50 and optionally source B
// (channels 32..) at lag 120, both with probabilities above 0.5 only at their own lag; the
// cross-channel correlations mark some of their units as periodic.
struct initialCase {
  const char* name;
  int markedA;  ///< periodic units of source A (crossCorr on even, envCrossCorr on odd channels)
  int markedB;  ///< periodic units of source B
  bool ideal;
  int idealLag;
  // Frames from this index on have no ideal lag and keep the estimate.
  int idealLength;
  std::vector<std::vector<int>> wantLags;  ///< per contour, lags of frames 10..14
  bool bAtThreshold = false;               ///< source B's units have probability 0.5 at lag 50
};

void runInitialCase(const initialCase& r) {
  const int n = 20;
  auto vm = makeStore(n);
  allocateFeatures(*vm);
  for (int f = 5; f < 15; ++f) {
    setSource(*vm, f, kBlockA, 50, 0.9f, 0.45f);
    setSource(*vm, f, kBlockB, 120, 0.9f, 0.45f);
    // Overwrites lag 50, the first candidate's lag, with exactly the probability threshold. Only a
    // value above it explains a unit, so source B must still yield the second candidate.
    if (r.bAtThreshold)
      for (int c = kBlockB.first; c < kBlockB.first + kBlockB.count; ++c) vm->prob(f, c, 50) = 0.5f;
    frameCross& ff = vm->crossData[f];
    // Either correlation is enough to make a unit periodic. Six marked units are three of each
    // kind, so a count that looked at just one of them would fall short.
    for (int c = 0; c < r.markedA; ++c) (c % 2 == 0 ? ff.crossCorr : ff.envCrossCorr)[c] = 0.95f;
    // With five marked units this channel would be the sixth if the comparison accepted equality,
    // and the row expecting no candidate would fail.
    ff.crossCorr[r.markedA] = 0.945f;  // at the threshold: not periodic
    ff.envCrossCorr[r.markedA] = 0.945f;
    for (int c = kBlockB.first; c < kBlockB.first + r.markedB; ++c) ff.crossCorr[c] = 0.99f;
  }
  // The track holds lags beyond the length handed over, which must not be used.
  std::vector<int> idealTrack(n, r.idealLag);
  if (r.ideal) {
    vm->useIdealPitch = 1;
    // The store is given a pointer into idealTrack, which therefore has to live until initPitchEst
    // has returned.
    vm->idealPitch = idealTrack.data();
    vm->idealPitchLength = r.idealLength;
  }
  vm->initPitchEst();

  ASSERT_EQ(vm->numContour, static_cast<int>(r.wantLags.size())) << r.name;
  for (int k = 0; k < vm->numContour; ++k) {
    // The sources begin at frame 5, but the estimation yields candidates only from frame 10 on, so
    // the contours start there.
    EXPECT_EQ(vm->contours[k].startFrame, 10) << r.name;
    EXPECT_EQ(vm->contours[k].endFrame, 14) << r.name;
    EXPECT_EQ(trackOf(*vm, k), trackWith(n, 10, r.wantLags[k])) << r.name;
  }
  // Every probability of the searched lags was already there: none was computed.
  EXPECT_EQ(vm->unitProbEvaluations, 0) << r.name;
}

TEST(initialEstimation, candidatesFromPeriodicUnits) {
  const std::vector<int> at50(5, 50), at120(5, 120);
  // Six periodic units are the least that give a candidate. For the second one, only periodic
  // units that the first lag does not explain are counted, and again five are too few.
  const initialCase rows[] = {
      {"6 periodic units give a candidate, from frame 10 on", 6, 0, false, 0, 0, {at50}},
      {"5 periodic units give none", 5, 0, false, 0, 0, {}},
      {"6 unexplained units give a second candidate", 16, 6, false, 0, 0, {at50, at120}},
      {"5 unexplained units give none", 16, 5, false, 0, 0, {at50}},
      {"units at exactly probThreshold are not explained", 16, 6, false, 0, 0, {at50, at120}, true},
  };
  for (const initialCase& r : rows) runInitialCase(r);
}

TEST(initialEstimation, idealLagsReplaceTheFirstCandidate) {
  const std::vector<int> at50(5, 50), at51(5, 51), at120(5, 120);
  // Where an ideal lag is ignored, source B (as many units as A) stays the second candidate.
  const initialCase rows[] = {
      {"ideal lag replaces the estimate", 16, 0, true, 51, 20, {at51}},
      {"track ends after frame 11", 16, 0, true, 51, 12, {{51, 51, 50, 50, 50}}},
      {"ideal lag 0 keeps the estimate", 16, 16, true, 0, 20, {at50, at120}},
      {"ideal lag above 280 is ignored", 16, 16, true, 300, 20, {at50, at120}},
      {"ideal lag below 40 is ignored", 16, 16, true, 39, 20, {at50, at120}},
      {"too few periodic units despite an ideal lag", 5, 0, true, 51, 20, {}},
  };
  for (const initialCase& r : rows) runInitialCase(r);
}

}  // namespace
