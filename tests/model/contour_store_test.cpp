// The probability plane and the contour store: allocation and marking, re-creation, removal
// of a contour with its mask-row rules, and growth beyond the initial records.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model_rig.h"

namespace {

const float kValues[3] = {0.1f, 0.2f, 0.3f};

class ContourStore : public ::testing::TestWithParam<int> {};

TEST_P(ContourStore, NewPitchParaMarksEveryStoredLagAndClearsEveryRecord) {
  const int nChan = GetParam();
  constexpr int kFrames = 4;
  modelRig rig(nChan, kFrames);
  pitchMask& pm = *rig.pm;
  EXPECT_EQ(pm.pitchParaAllocated, 1);
  EXPECT_EQ(pm.numContour, 0);
  for (int f = 0; f < kFrames; ++f)
    for (int c = 0; c < nChan; ++c)
      for (int l = 0; l <= 280; ++l) {
        if (!isStoredLag(l)) continue;
        ASSERT_EQ(pm.prob(f, c, l), -2.0f) << f << " " << c << " " << l;
      }
  ASSERT_EQ(static_cast<int>(pm.contours.size()), kInitialContourRecords);
  for (const contour& k : pm.contours)
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(k.pitch[i], 0);
      for (int c = 0; c < nChan; ++c) ASSERT_EQ(k.masks[i][c], 0.0f);
    }
  pm.pitchProb(kFrames - 1, 280);
  EXPECT_EQ(pm.unitProbEvaluations, nChan);
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, ContourStore, ::testing::Values(64, 128));

TEST(ContourStoreLifecycle, SecondNewPitchParaDiscardsProbabilitiesAndContours) {
  modelRig rig(64, 3);
  pitchMask& pm = *rig.pm;
  pm.pitchProb(1, 100);
  pm.ensureContourRecords(120);
  pm.contours[0].pitch.at(2) = 90;
  pm.contours[0].masks.row(2)[5] = 1.0f;
  pm.numContour = 1;
  pm.newPitchPara();
  EXPECT_EQ(pm.prob(1, 7, 100), -2.0f);
  EXPECT_EQ(pm.unitProbEvaluations, 0);
  EXPECT_EQ(pm.numContour, 0);
  EXPECT_EQ(static_cast<int>(pm.contours.size()), kInitialContourRecords);
  EXPECT_EQ(pm.contours[0].pitch[2], 0);
  EXPECT_EQ(pm.contours[0].masks[2][5], 0.0f);
}

TEST(ContourStoreLifecycle, NoFramesAndReleaseLeaveNothingAllocated) {
  modelRig rig(128, 0);
  pitchMask& pm = *rig.pm;
  EXPECT_EQ(pm.pitchParaAllocated, 1);
  EXPECT_EQ(static_cast<int>(pm.contours.size()), kInitialContourRecords);
  pm.deletePitchPara();
  EXPECT_EQ(pm.pitchParaAllocated, 0);
  EXPECT_EQ(pm.unitProb, nullptr);
  EXPECT_TRUE(pm.contours.empty());
}

// ---- removeContour ----

constexpr int kFrames = 6;
constexpr int kChan = 64;

/// Record k gets the contour start..end with lag 50 + k and mask value `value` + 0.01 i in
/// frame i; other frames have no pitch and keep their mask rows.
void writeContour(pitchMask& pm, int k, int start, int end, float value) {
  contour& rec = pm.contours[k];
  rec.startFrame = start;
  rec.endFrame = end;
  for (int i = start; i <= end; ++i) {
    rec.pitch.at(i) = 50 + k;
    for (int c = 0; c < kChan; ++c) rec.masks.row(i)[c] = value + 0.01f * i;
  }
}

void expectRow(const pitchMask& pm, int k, int frame, int pitch, float maskValue) {
  const contour& rec = pm.contours[k];
  EXPECT_EQ(rec.pitch[frame], pitch) << "record " << k << ", frame " << frame;
  for (int c = 0; c < kChan; ++c)
    ASSERT_EQ(rec.masks[frame][c], maskValue) << "record " << k << ", frame " << frame;
}

TEST(RemoveContour, LastContourMovesNothing) {
  modelRig rig(kChan, kFrames);
  pitchMask& pm = *rig.pm;
  for (int k = 0; k < 3; ++k) writeContour(pm, k, k, k + 2, kValues[k]);
  pm.numContour = 3;
  pm.removeContour(2);
  EXPECT_EQ(pm.numContour, 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(pm.contours[k].startFrame, k);
    for (int i = k; i <= k + 2; ++i) expectRow(pm, k, i, 50 + k, kValues[k] + 0.01f * i);
  }
}

TEST(RemoveContour, LaterContoursMoveDownAndTheOldLastRecordKeepsItsContents) {
  modelRig rig(kChan, kFrames);
  pitchMask& pm = *rig.pm;
  writeContour(pm, 0, 0, 1, kValues[0]);
  writeContour(pm, 1, 2, 3, kValues[1]);
  writeContour(pm, 2, 3, 5, kValues[2]);
  pm.numContour = 3;
  pm.removeContour(0);
  EXPECT_EQ(pm.numContour, 2);
  EXPECT_EQ(pm.contours[0].startFrame, 2);
  EXPECT_EQ(pm.contours[0].endFrame, 3);
  EXPECT_EQ(pm.contours[1].startFrame, 3);
  EXPECT_EQ(pm.contours[1].endFrame, 5);
  for (int k = 0; k < 2; ++k) {
    const int from = k + 1, start = k == 0 ? 2 : 3, end = k == 0 ? 3 : 5;
    for (int i = start; i <= end; ++i) expectRow(pm, k, i, 50 + from, kValues[from] + 0.01f * i);
  }
  EXPECT_EQ(pm.contours[2].startFrame, 3);
  for (int i = 3; i <= 5; ++i) expectRow(pm, 2, i, 52, kValues[2] + 0.01f * i);
}

TEST(RemoveContour, MaskRowsFollowThePitchOfEitherRecord) {
  modelRig rig(kChan, kFrames);
  pitchMask& pm = *rig.pm;
  writeContour(pm, 0, 0, 3, 0.1f);
  writeContour(pm, 1, 2, 4, 0.5f);
  for (int c = 0; c < kChan; ++c) pm.contours[0].masks.row(5)[c] = 0.77f;  // stale, no pitch
  pm.contours[0].prevPitch.at(0) = 11;
  pm.contours[0].reliable.at(1) = 1;
  pm.contours[1].prevPitch.at(0) = 22;
  pm.contours[1].reliable.at(1) = 0;
  pm.numContour = 2;
  pm.removeContour(0);
  expectRow(pm, 0, 0, 0, 0.0f);  // only the receiving record had a pitch: cleared
  expectRow(pm, 0, 1, 0, 0.0f);
  expectRow(pm, 0, 2, 51, 0.5f + 0.01f * 2);  // both had one: the moving record's row
  expectRow(pm, 0, 3, 51, 0.5f + 0.01f * 3);
  expectRow(pm, 0, 4, 51, 0.5f + 0.01f * 4);  // only the moving record had one
  expectRow(pm, 0, 5, 0, 0.77f);              // neither: the old row stays
  EXPECT_EQ(pm.contours[0].prevPitch[0], 11);
  EXPECT_EQ(pm.contours[0].reliable[1], 1);
}

/// Every value a record can be read at, held as plain arrays.
struct plainRecord {
  int startFrame = 0, endFrame = 0;
  std::vector<int> pitch, prevPitch, reliable;
  std::vector<std::vector<float>> masks;
};

/// The removal as a plain copy of every later record into the one before, frame by frame.
void plainRemove(std::vector<plainRecord>& records, int k, int numContour) {
  for (int j = k + 1; j < numContour; ++j) {
    const plainRecord& from = records[j];
    plainRecord& to = records[j - 1];
    to.startFrame = from.startFrame;
    to.endFrame = from.endFrame;
    for (size_t i = 0; i < from.pitch.size(); ++i) {
      if (from.pitch[i] > 0)
        to.masks[i] = from.masks[i];
      else if (to.pitch[i] > 0)
        to.masks[i].assign(to.masks[i].size(), 0.0f);
      to.pitch[i] = from.pitch[i];
    }
  }
}

// Records with lags in runs that start and end inside pages, stale mask rows where they have no
// lag, prevPitch and reliable flags, some of them only late in the signal: after each removal of
// a sequence every record, those beyond the contours too, reads as after the plain copy.
TEST(RemoveContour, EveryValueReadsAsAfterThePlainCopy) {
  constexpr int kFramesLong = 150;
  constexpr int kRecords = 8;
  modelRig rig(kChan, kFramesLong);
  pitchMask& pm = *rig.pm;
  std::mt19937 random(7);
  const auto uniform = [&](int lo, int hi) {
    return std::uniform_int_distribution<>(lo, hi)(random);
  };
  std::vector<plainRecord> plain(kRecords);
  for (int r = 0; r < kRecords; ++r) {
    plainRecord& p = plain[r];
    contour& rec = pm.contours[r];
    p.pitch.assign(kFramesLong, 0);
    p.prevPitch.assign(kFramesLong, 0);
    p.reliable.assign(kFramesLong + 2, 0);
    p.masks.assign(kFramesLong, std::vector<float>(kChan, 0.0f));
    const int from = r % 3 == 2 ? uniform(90, 120) : uniform(0, 60);
    p.startFrame = rec.startFrame = from;
    p.endFrame = rec.endFrame = std::min(from + uniform(5, 40), kFramesLong - 1);
    for (int f = p.startFrame; f <= p.endFrame; ++f) {
      if (uniform(0, 5) == 0) continue;  // a gap inside the contour
      p.pitch[f] = uniform(40, 200);
      rec.pitch.at(f) = p.pitch[f];
    }
    for (int f = 0; f < kFramesLong; ++f) {
      const bool written = p.pitch[f] > 0 || uniform(0, 6) == 0;  // stale rows elsewhere
      if (written)
        for (int c = 0; c < kChan; ++c) {
          p.masks[f][c] = uniform(0, 3) == 0 ? 0.0f : 0.001f * uniform(-1000, 1000);
          rec.masks.row(f)[c] = p.masks[f][c];
        }
      if (uniform(0, 4) == 0) rec.prevPitch.at(f) = p.prevPitch[f] = uniform(40, 200);
      if (uniform(0, 4) == 0) rec.reliable.at(f + 1) = p.reliable[f + 1] = 1;
    }
  }
  pm.numContour = kRecords;
  const int removals[] = {2, 0, 5, 3, 0, 1};
  for (int k : removals) {
    plainRemove(plain, k, pm.numContour);
    pm.removeContour(k);
    for (int r = 0; r < kRecords; ++r) {
      const plainRecord& p = plain[r];
      const contour& rec = pm.contours[r];
      const std::string where =
          "record " + std::to_string(r) + " after removing " + std::to_string(k) + ", frame ";
      ASSERT_EQ(rec.startFrame, p.startFrame) << where;
      ASSERT_EQ(rec.endFrame, p.endFrame) << where;
      for (int f = 0; f < kFramesLong; ++f) {
        ASSERT_EQ(rec.pitch[f], p.pitch[f]) << where << f;
        ASSERT_EQ(rec.prevPitch[f], p.prevPitch[f]) << where << f;
        ASSERT_EQ(rec.reliable[f + 1], p.reliable[f + 1]) << where << f;
        for (int c = 0; c < kChan; ++c) ASSERT_EQ(rec.masks[f][c], p.masks[f][c]) << where << f;
      }
    }
  }
  EXPECT_EQ(pm.numContour, kRecords - 6);
}

TEST(ContourStoreGrowth, RecordsBeyondTheInitialOnesAreAllocatedAndUsable) {
  modelRig rig(kChan, kFrames);
  pitchMask& pm = *rig.pm;
  writeContour(pm, 99, 1, 2, 0.4f);
  pm.ensureContourRecords(150);
  ASSERT_EQ(static_cast<int>(pm.contours.size()), 150);
  pm.ensureContourRecords(120);
  EXPECT_EQ(static_cast<int>(pm.contours.size()), 150);
  for (int k = 100; k < 150; ++k)
    for (int i = 0; i < kFrames; ++i) expectRow(pm, k, i, 0, 0.0f);
  for (int i = 1; i <= 2; ++i) expectRow(pm, 99, i, 149, 0.4f + 0.01f * i);

  for (int k = 100; k < 130; ++k) writeContour(pm, k, 0, kFrames - 1, 0.001f * k);
  pm.numContour = 130;
  pm.removeContour(99);
  EXPECT_EQ(pm.numContour, 129);
  for (int k = 99; k < 129; ++k)
    for (int i = 0; i < kFrames; ++i) expectRow(pm, k, i, 51 + k, 0.001f * (k + 1) + 0.01f * i);
  for (int i = 0; i < kFrames; ++i) expectRow(pm, 129, i, 179, 0.001f * 129 + 0.01f * i);
}

}  // namespace

namespace {

// A record holds only the pages of frames written: reads elsewhere give 0, zeros written
// elsewhere allocate nothing, and every value written stays while others are added.
TEST(ContourRecordWindow, StoresOnlyThePagesWrittenAndKeepsTheirValues) {
  constexpr int kPage = frameWindow<int>::kPageSize;
  contour k;
  k.pitch.set(5000, 0);
  k.masks.clearRow(5000, 64);
  EXPECT_TRUE(k.storedRuns(10000).empty());
  struct write {
    int frame;
    int lag;
  };
  const write writes[] = {{3000, 90}, {3001, 91}, {2990, 80}, {9000, 120}, {20, 60}};
  for (const write& w : writes) {
    k.pitch.set(w.frame, w.lag);
    k.masks.row(w.frame)[7] = 0.01f * static_cast<float>(w.lag);
    for (const write& seen : writes) {
      if (&seen == &w + 1) break;
      ASSERT_EQ(k.pitch[seen.frame], seen.lag) << "after writing frame " << w.frame;
      ASSERT_EQ(k.masks[seen.frame][7], 0.01f * static_cast<float>(seen.lag));
    }
  }
  EXPECT_EQ(k.pitch[1999], 0);
  EXPECT_EQ(k.pitch[-1], 0);
  EXPECT_EQ(k.masks[8000][7], 0.0f);
  k.reliable.at(9000 + 1) = 1;  // frame 9000's flag

  // Runs cover every frame written, each within a page of one, and nothing else.
  int covered = 0;
  for (const frameSpan& run : k.storedRuns(10000)) {
    covered += run.end - run.first;
    bool near = false;
    for (const write& w : writes)
      near = near || (w.frame >= run.first - kPage && w.frame < run.end + kPage);
    EXPECT_TRUE(near) << "run " << run.first << ".." << run.end << " holds nothing written";
  }
  EXPECT_LE(covered, 6 * kPage) << "the record follows the frames written, not the signal";
  for (const write& w : writes) {
    bool inRun = false;
    for (const frameSpan& run : k.storedRuns(10000))
      inRun = inRun || (w.frame >= run.first && w.frame < run.end);
    EXPECT_TRUE(inRun) << "frame " << w.frame;
  }
  k.release();
  EXPECT_TRUE(k.pitch.empty());
  EXPECT_EQ(k.pitch[3000], 0);
}

}  // namespace
