// The all-channel evaluation of the multi-unit networks (multiUnitProbs) against the
// unit-by-unit one (multiUnitProb): bit for bit on both arithmetic paths, at contour and signal
// edges, with many units taken away, and with the masks it takes as open.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model_rig.h"
#include "support/value_sequence.h"

namespace {

constexpr int kFrames = 12;
constexpr float kOpen = 0.5f;

using hxtest::valueSequence;

void randomNetworks(pitchMask& pm, valueSequence& v) {
  for (int c = 0; c < pm.nChan; ++c) {
    multiUnitNet& net = pm.muNet[c];
    for (int i = 0; i < multiUnitInputCount(pm.nChan); ++i)
      for (int h = 0; h < 2; ++h) net.inWeight[i][h] = v.next(0.4f);
    for (int h = 0; h < 2; ++h) {
      net.hidBias[h] = v.next(0.5f);
      net.outWeight[h] = v.next(1.5f);
    }
    net.outBias = v.next(0.5f);
  }
}

/// Contour 0 over start..end with a lag per frame, random probabilities at those lags and
/// random masks of which about a tenth lie below -0.99 (some exactly at -0.99f and -1).
void randomContour(pitchMask& pm, valueSequence& v, int start, int end) {
  contour& k = pm.contours[0];
  k.startFrame = start;
  k.endFrame = end;
  for (int f = 0; f < kFrames; ++f) {
    k.pitch.at(f) = f % 4 == 3 ? 0 : 70 + 9 * f;
    for (int c = 0; c < pm.nChan; ++c) {
      const float u = v.next(1.0f);
      k.masks.row(f)[c] = u < -0.85f ? -1.0f : u < -0.8f ? -0.99f : u;
      pm.prob(f, c, k.pitch[f]) = v.next(1.0f);
    }
  }
  pm.numContour = 1;
  pm.probabilitiesComplete = true;
}

struct batchCase {
  int nChan;
  bool exact;
  int start, end;
};

std::string describe(const batchCase& b) {
  return std::to_string(b.nChan) + (b.exact ? " exact" : " fast") + ", contour " +
         std::to_string(b.start) + ".." + std::to_string(b.end);
}

const batchCase kCases[] = {
    {128, true, 0, kFrames - 1}, {128, false, 3, 8}, {64, true, 5, 5},
    {64, false, 0, 2},           {32, true, 9, 11},  {50, false, 2, 9},
};

std::unique_ptr<modelRig> rigFor(const batchCase& b, unsigned seed) {
  std::unique_ptr<modelRig> rig(new modelRig(b.nChan, kFrames));
  rig->pm->settings.exact = b.exact;
  valueSequence v(seed);
  randomNetworks(*rig->pm, v);
  randomContour(*rig->pm, v, b.start, b.end);
  return rig;
}

TEST(MultiUnitBatch, EveryChannelEqualsTheUnitByUnitEvaluation) {
  for (const batchCase& b : kCases) {
    auto rig = rigFor(b, 3);
    pitchMask& pm = *rig->pm;
    for (int f = 0; f < kFrames; ++f) {
      float out[kMaxChannel];
      pm.multiUnitProbs(f, 1, 0, pitchMask::earlierUnits::asStored, out);
      for (int ch = 0; ch < b.nChan; ++ch)
        ASSERT_EQ(out[ch], pm.multiUnitProb(f, ch, 0))
            << describe(b) << ": frame " << f << ", channel " << ch;
    }
  }
}

// Frames evaluated together (four, two or one at a time) give each frame's own values.
TEST(MultiUnitBatch, FramesTogetherEqualFramesAlone) {
  struct run {
    int first, count;
  };
  for (const batchCase& b : kCases) {
    auto rig = rigFor(b, 4);
    pitchMask& pm = *rig->pm;
    for (const run r : {run{0, kFrames}, run{2, 7}, run{5, 3}, run{1, 2}}) {
      std::vector<float> together(static_cast<size_t>(r.count) * b.nChan);
      pm.multiUnitProbs(r.first, r.count, 0, pitchMask::earlierUnits::allOpen, together.data());
      for (int q = 0; q < r.count; ++q) {
        float alone[kMaxChannel];
        pm.multiUnitProbs(r.first + q, 1, 0, pitchMask::earlierUnits::allOpen, alone);
        for (int ch = 0; ch < b.nChan; ++ch)
          ASSERT_EQ(together[static_cast<size_t>(q) * b.nChan + ch], alone[ch])
              << describe(b) << ": frames " << r.first << " + " << r.count << ", frame "
              << r.first + q << ", channel " << ch;
      }
    }
  }
}

// Lane ch takes the masks of the channels below it in its own frame as open and, with allOpen,
// also its own channel's masks in the contour's earlier frames: it equals the unit-by-unit
// value on masks where exactly those units are open.
TEST(MultiUnitBatch, UnitsTakenAsOpenReadAsIfNotTakenAway) {
  for (const batchCase& b : kCases) {
    for (auto earlier : {pitchMask::earlierUnits::ownFrameOpen, pitchMask::earlierUnits::allOpen}) {
      auto rig = rigFor(b, 5);
      pitchMask& pm = *rig->pm;
      maskRows& masks = pm.contours[0].masks;
      for (int f = b.start; f <= b.end; ++f) {
        float out[kMaxChannel];
        pm.multiUnitProbs(f, 1, 0, earlier, out);
        for (int ch = 0; ch < b.nChan; ++ch) {
          std::vector<float> saved;
          std::vector<float*> opened;
          const auto open = [&](float* unit) {
            saved.push_back(*unit);
            opened.push_back(unit);
            *unit = kOpen;
          };
          for (int c = 0; c < ch; ++c) open(&masks.row(f)[c]);
          if (earlier == pitchMask::earlierUnits::allOpen)
            for (int fr = std::max(f - 2, b.start); fr < f; ++fr) open(&masks.row(fr)[ch]);
          const float want = pm.multiUnitProb(f, ch, 0);
          for (size_t i = 0; i < opened.size(); ++i) *opened[i] = saved[i];
          ASSERT_EQ(out[ch], want)
              << describe(b) << ": frame " << f << ", channel " << ch
              << (earlier == pitchMask::earlierUnits::allOpen ? ", all open" : "");
        }
      }
    }
  }
}

// The networks are laid out anew for every store: weights edited before newPitchPara reach the
// all-channel evaluation.
TEST(MultiUnitBatch, NewStoreTakesEditedNetworks) {
  const batchCase b{64, true, 2, 9};
  auto rig = rigFor(b, 7);
  pitchMask& pm = *rig->pm;
  float before[kMaxChannel];
  pm.multiUnitProbs(5, 1, 0, pitchMask::earlierUnits::asStored, before);
  pm.newPitchPara();
  valueSequence v(8);
  randomNetworks(pm, v);
  randomContour(pm, v, b.start, b.end);
  float after[kMaxChannel];
  pm.multiUnitProbs(5, 1, 0, pitchMask::earlierUnits::asStored, after);
  int changed = 0;
  for (int ch = 0; ch < b.nChan; ++ch) {
    ASSERT_EQ(after[ch], pm.multiUnitProb(5, ch, 0)) << "channel " << ch;
    changed += after[ch] != before[ch];
  }
  EXPECT_GT(changed, 0);
}

}  // namespace
