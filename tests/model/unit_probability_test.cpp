// Single-unit inputs and network, the on-demand rule of pitchProb, and the neighbourhood that
// multiUnitProb feeds to its network along a contour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model_rig.h"

namespace {

/// The features of one unit as the single-unit network sees them.
struct unitInputs {
  // With r = (lag + 1) / (2 zeroCross), harmDev is the distance from r to the nearest whole number
  // and harmScaled is 0.05 times that number, capped at 1. The envelope uses 0.1 in place of 0.05.
  // A harmonic number of 0 gives 2 instead, except for the envelope with 128 channels, where it
  // gives 0.
  double corrRatio, envRatio, harmDev, envHarmDev, harmScaled, envHarmScaled;
};

// A network passing input i alone through: p = sigmoid(sigmoid(0.25 x_i)), so x_i can be
// recovered from the stored probability.
singleUnitNet probeSingleUnit(int i) {
  // The braces zero all other weights and biases, so the other hidden units add nothing. The
  // factor 0.25 keeps the largest input, 2, at 0.5, well away from saturation, where the inversion
  // would lose precision.
  singleUnitNet n{};
  n.inWeight[i][0] = 0.25f;
  n.outWeight[0] = 1.0f;
  return n;
}

// Reads the six inputs one at a time by swapping the channel's network before each call. This
// relies on singleUnitProb computing the entry anew even when it is already filled; pitchProb
// would keep the first value.
unitInputs seenInputs(modelRig& rig, int frame, int chan, int lag) {
  double x[6];
  for (int i = 0; i < 6; ++i) {
    rig.pm->suNet[chan] = probeSingleUnit(i);
    rig.pm->singleUnitProb(frame, chan, lag);
    const float p = rig.pm->prob(frame, chan, lag);
    EXPECT_FALSE(std::isnan(p));
    // Undoes the two tanh steps and the weight: x = 1 gives tanh(tanh(0.25)) = 0.2401, and 4
    // atanh(atanh(0.2401)) is 1 again.
    x[i] = 4.0 * std::atanh(std::atanh(static_cast<double>(p)));
  }
  // With 128 channels the inputs alternate between correlogram and envelope, as in the struct;
  // with 64 the three correlogram inputs come first, then the three of the envelope.
  if (rig.pm->nChan == 128) return {x[0], x[1], x[2], x[3], x[4], x[5]};
  return {x[0], x[3], x[1], x[4], x[2], x[5]};
}

struct singleUnitCase {
  const char* name;
  int lag;
  float acf0, acfLag, envAcf0, envAcfLag, zeroCross, envZeroCross;
  unitInputs expected;  // envHarmScaled as for 128 channels
  // Differs from the 128-channel value only where the envelope's harmonic number rounds to 0.
  double envHarmScaledFor64;
};

// For example, lag 99 with 20 zero-crossing samples gives 100 / 40 = 2.5, which rounds up to 3:
// deviation 0.5, scaled numbers 0.15 and 0.3. The slightly larger 20.0000019 puts the ratio just
// under 2.5, so it rounds to 2 and gives 0.1 and 0.2.
const singleUnitCase kSingleUnitCases[] = {
    {"lag 0 has ratios 1",
     0,
     0.37f,
     0.37f,
     0.11f,
     0.11f,
     10.0f,
     20.0f,
     {1.0, 1.0, 0.05, 0.025, 2.0, 0.0},
     2.0},
    {"one zero crossing (2 maxLag)",
     100,
     0.5f,
     0.25f,
     0.2f,
     -0.1f,
     480.0f,
     480.0f,
     {0.5, -0.5, 101.0 / 960.0, 101.0 / 960.0, 2.0, 0.0},
     2.0},
    {"ratio k + 0.5 rounds up",
     99,
     1.0f,
     0.0f,
     1.0f,
     0.0f,
     20.0f,
     20.0f,
     {0.0, 0.0, 0.5, 0.5, 0.15, 0.3},
     0.3},
    {"ratio just below k + 0.5 rounds down",
     99,
     1.0f,
     0.0f,
     1.0f,
     0.0f,
     20.0000019f,
     20.0000019f,
     {0.0, 0.0, 0.4999998, 0.4999998, 0.1, 0.2},
     0.2},
    {"harmonic 20 and envelope harmonic 10 reach 1",
     199,
     1.0f,
     0.0f,
     1.0f,
     0.0f,
     5.0f,
     10.0f,
     {0.0, 0.0, 0.0, 0.0, 1.0, 1.0},
     1.0},
    {"larger harmonic numbers are capped at 1",
     249,
     1.0f,
     0.0f,
     1.0f,
     0.0f,
     5.0f,
     10.0f,
     {0.0, 0.0, 0.0, 0.5, 1.0, 1.0},
     1.0},
    {"harmonic 19 and envelope harmonic 9 stay below 1",
     189,
     1.0f,
     0.0f,
     1.0f,
     0.0f,
     5.0f,
     10.5f,
     {0.0, 0.0, 0.0, 190.0 / 21.0 - 9.0, 0.95, 0.9},
     0.9},
    {"silent channel has ratios 0",
     150,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     480.0f,
     480.0f,
     {0.0, 0.0, 151.0 / 960.0, 151.0 / 960.0, 2.0, 0.0},
     2.0},
};

class SingleUnitInputs : public ::testing::TestWithParam<int> {};

TEST_P(SingleUnitInputs, FeaturesReachTheNetworkInTheLayoutsOrder) {
  const int nChan = GetParam();
  modelRig rig(nChan, 2);
  // The last channel and the last frame show an index that is off or swapped more readily than the
  // first ones would.
  const int chan = nChan - 1;
  for (const singleUnitCase& c : kSingleUnitCases) {
    frameFeature& fd = (*rig.store)[1];
    fd.acf[chan][0] = c.acf0;
    // In the lag 0 case this writes the same element as the line above, so the table gives both
    // the same value.
    fd.acf[chan][c.lag] = c.acfLag;
    fd.envAcf[chan][0] = c.envAcf0;
    fd.envAcf[chan][c.lag] = c.envAcfLag;
    fd.acfZeroCross[chan] = c.zeroCross;
    fd.envZeroCross[chan] = c.envZeroCross;
    const unitInputs seen = seenInputs(rig, 1, chan, c.lag);
    // The stored probability is a float, and the inversion multiplies its rounding error by at
    // least 4.
    const double tol = 2e-6;
    EXPECT_NEAR(seen.corrRatio, c.expected.corrRatio, tol) << c.name;
    EXPECT_NEAR(seen.envRatio, c.expected.envRatio, tol) << c.name;
    EXPECT_NEAR(seen.harmDev, c.expected.harmDev, tol) << c.name;
    EXPECT_NEAR(seen.envHarmDev, c.expected.envHarmDev, tol) << c.name;
    EXPECT_NEAR(seen.harmScaled, c.expected.harmScaled, tol) << c.name;
    EXPECT_NEAR(seen.envHarmScaled, nChan == 64 ? c.envHarmScaledFor64 : c.expected.envHarmScaled,
                tol)
        << c.name;
    // Clears the frame so that no case sees the correlogram values of the one before.
    fd = frameFeature{};
  }
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, SingleUnitInputs, ::testing::Values(64, 128));

TEST(SingleUnitNetwork, SumsEveryHiddenUnitWithItsBias) {
  modelRig rig(128, 1);
  frameFeature& fd = (*rig.store)[0];
  fd.acf[3][0] = 1.0f;
  fd.acf[3][80] = 0.8f;
  fd.envAcf[3][0] = 1.0f;
  fd.envAcf[3][80] = 0.4f;
  fd.acfZeroCross[3] = 20.0f;
  fd.envZeroCross[3] = 40.0f;
  // In the 128-channel order: 81 / 40 = 2.025 deviates by 0.025 from 2, scaled to 0.1, and 81 / 80
  // = 1.0125 deviates by 0.0125 from 1, also scaled to 0.1.
  const double in[6] = {0.8, 0.4, 0.025, 0.0125, 0.1, 0.1};  // harm 2.025, envHarm 1.0125
  singleUnitNet& n = rig.pm->suNet[3];
  double out = -0.2;
  n.outBias = -0.2f;
  for (int h = 0; h < 5; ++h) {
    n.hidBias[h] = 0.1f * (h - 2);
    n.outWeight[h] = 0.3f - 0.1f * h;
    // The bias and weights are read back from the network, so the reference sum starts from the
    // same rounded floats as the code under test.
    double a = n.hidBias[h];
    for (int i = 0; i < 6; ++i) {
      // Neighbouring inputs get different weights, so swapping two of them changes the sum.
      n.inWeight[i][h] = 0.2f * ((i + h) % 4) - 0.3f;
      a += in[i] * n.inWeight[i][h];
    }
    out += std::tanh(a) * n.outWeight[h];
  }
  rig.pm->singleUnitProb(0, 3, 80);
  EXPECT_NEAR(rig.pm->prob(0, 3, 80), std::tanh(out), 1e-6);
  EXPECT_EQ(rig.pm->unitProbEvaluations, 1);
}

TEST(PitchProb, ComputesOnlyTheMissingChannelsOfTheLag) {
  modelRig rig(64, 3);
  // One channel is filled beforehand, which leaves 63 of 64 to compute; its value must survive.
  rig.pm->prob(2, 5, 120) = 0.3f;
  rig.pm->pitchProb(2, 120);
  EXPECT_EQ(rig.pm->unitProbEvaluations, 63);
  EXPECT_EQ(rig.pm->prob(2, 5, 120), 0.3f);
  for (int c = 0; c < 64; ++c) {
    if (c == 5) continue;
    EXPECT_EQ(rig.pm->prob(2, c, 120), 0.0f) << c;  // zero weights give 0
  }
  // The same lag in another frame and the next lag in the same frame must still be missing.
  EXPECT_LT(rig.pm->prob(1, 0, 120), -1.0f);
  EXPECT_LT(rig.pm->prob(2, 0, 121), -1.0f);
  // Nothing is missing now, so the counter must not move.
  rig.pm->pitchProb(2, 120);
  EXPECT_EQ(rig.pm->unitProbEvaluations, 63);
}

// ---- multiUnitProb ----

constexpr int kFrames = 10;

// Values run from 0.05 to about 0.94, so a real unit can't be mistaken for a zeroed input. For
// example, frame 4, channel 20, lag 80 gives 1424 % 101 = 10 and so about 0.139. Within a
// neighbourhood row all channels get different values.
float code(int frame, int chan, int lag) {
  return 0.05f + 0.9f * static_cast<float>((frame * 131 + chan * 17 + lag * 7) % 101) / 101.0f;
}

// The lag changes with every frame, so reading a frame at another frame's lag misses the prefilled
// entry.
int contourLag(int frame) { return 60 + 5 * frame; }

/// Contour 0 spans the given frames with lag contourLag(f) and mask 1 everywhere; every unit
/// has probability code(f, c, lag) at its frame's contour lag and no other lag is computed.
void setUpContour(modelRig& rig, int start, int end) {
  pitchMask& pm = *rig.pm;
  contour& k = pm.contours[0];
  k.startFrame = start;
  k.endFrame = end;
  // Pitch, masks and probabilities are filled for all frames, also those outside start to end.
  // Only the contour's limits then tell a frame inside from one beyond, and a second call on the
  // same rig resets the masks.
  for (int f = 0; f < kFrames; ++f) {
    k.pitch.at(f) = contourLag(f);
    for (int c = 0; c < pm.nChan; ++c) {
      k.masks.row(f)[c] = 1.0f;
      pm.prob(f, c, contourLag(f)) = code(f, c, contourLag(f));
    }
  }
  pm.numContour = 1;
}

// A network passing input i alone through hidden unit 0, with a constant hidden unit 1 and an
// output bias; the input is recovered from the result.
multiUnitNet probeMultiUnit(int i) {
  // The result is tanh(tanh(x) + 0.2 tanh(0.3) - 0.1). The constant terms make a dropped bias or
  // second hidden unit show up as a shifted input.
  multiUnitNet n{};
  n.inWeight[i][0] = 1.0f;
  n.hidBias[1] = 0.3f;
  n.outWeight[0] = 1.0f;
  n.outWeight[1] = 0.2f;
  n.outBias = -0.1f;
  return n;
}

/// grid[row][col]: input of frame f - 2 + row, channel c - w + col.
std::vector<std::vector<double>> seenGrid(modelRig& rig, int frame, int chan) {
  const int w = multiUnitHalfWidth(rig.pm->nChan);
  std::vector<std::vector<double>> grid(5, std::vector<double>(2 * w + 1));
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col <= 2 * w; ++col) {
      // Inputs are numbered row by row: for w = 8 a row has 17 entries, and the unit itself, row 2
      // and column 8, is input 42 of 0 to 84.
      rig.pm->muNet[chan] = probeMultiUnit(row * (2 * w + 1) + col);
      const double r = rig.pm->multiUnitProb(frame, chan, 0);
      // Takes off the outer tanh, then the output bias and the constant hidden unit, and last the
      // tanh of hidden unit 0.
      grid[row][col] = std::atanh(std::atanh(r) + 0.1 - 0.2 * std::tanh(0.3));
    }
  return grid;
}

/// What a unit contributes when it is taken from (frame, chan) at the given frame's lag.
double from(int frame, int chan, int lagFrame) { return code(frame, chan, contourLag(lagFrame)); }

void expectRow(const std::vector<double>& row, int chan, int w, int nChan,
               const std::function<double(int)>& expected, const std::string& what) {
  for (int col = 0; col <= 2 * w; ++col) {
    const int c = chan - w + col;
    // Channels outside the band count as 0 before expected is called, so the callers' functions
    // only see valid channels.
    const double want = (c < 0 || c >= nChan) ? 0.0 : expected(c);
    EXPECT_NEAR(row[col], want, 1e-5) << what << ", channel " << c;
  }
}

class MultiUnitInputs : public ::testing::TestWithParam<int> {};

TEST_P(MultiUnitInputs, NeighbourhoodRunsFrameByFrameAndChannelUpward) {
  const int nChan = GetParam();
  const int w = multiUnitHalfWidth(nChan);
  modelRig rig(nChan, kFrames);
  setUpContour(rig, 0, kFrames - 1);
  // Frames 2 to 6 and, for w = 8, channels 12 to 28 all exist, so no edge rule plays a part here.
  const int f = 4, chan = 20;
  const auto grid = seenGrid(rig, f, chan);
  for (int row = 0; row < 5; ++row) {
    const int fr = f - 2 + row;
    expectRow(
        grid[row], chan, w, nChan, [&](int c) { return from(fr, c, fr); },
        "frame " + std::to_string(fr));
  }
}

TEST_P(MultiUnitInputs, OutsideTheSignalAndTheBandContributesZero) {
  const int nChan = GetParam();
  const int w = multiUnitHalfWidth(nChan);
  modelRig rig(nChan, kFrames);
  setUpContour(rig, 0, kFrames - 1);
  struct edge {
    int frame, chan;
  };
  // The first two units sit in opposite corners of the signal. The third loses only frame -1 and,
  // for w = 8, the channels -6 to -1.
  for (const edge e : {edge{0, 0}, edge{kFrames - 1, nChan - 1}, edge{1, 2}}) {
    const auto grid = seenGrid(rig, e.frame, e.chan);
    for (int row = 0; row < 5; ++row) {
      const int fr = e.frame - 2 + row;
      // The contour covers the whole signal, yet frames before its start or after its end give 0;
      // only frames that exist can stand in for others, as the next test shows.
      expectRow(
          grid[row], e.chan, w, nChan,
          [&](int c) { return fr < 0 || fr >= kFrames ? 0.0 : from(fr, c, fr); },
          "frame " + std::to_string(fr));
    }
  }
}

TEST_P(MultiUnitInputs, FramesBeyondTheContourRepeatTheNearestFrameInside) {
  const int nChan = GetParam();
  const int w = multiUnitHalfWidth(nChan);
  modelRig rig(nChan, kFrames);
  const int f = 5, chan = 30;
  struct span {
    int start, end;
  };
  // Around frame 5 the spans cut off the frames before, the frames after and both. With span 5..6,
  // frames 3 and 4 are read as 5, and frame 7 as 6.
  for (const span s : {span{5, 6}, span{4, 5}, span{5, 5}}) {
    setUpContour(rig, s.start, s.end);
    const auto grid = seenGrid(rig, f, chan);
    for (int row = 0; row < 5; ++row) {
      const int fr = f - 2 + row;
      // Both the unit and the lag come from the nearest frame of the contour, not the lag alone.
      const int source = fr < s.start ? s.start : fr > s.end ? s.end : fr;
      expectRow(
          grid[row], chan, w, nChan, [&](int c) { return from(source, c, source); },
          "span " + std::to_string(s.start) + ".." + std::to_string(s.end) + ", frame " +
              std::to_string(fr));
    }
  }
}

TEST_P(MultiUnitInputs, TakenAwayUnitsContributeZero) {
  const int nChan = GetParam();
  const int w = multiUnitHalfWidth(nChan);
  modelRig rig(nChan, kFrames);
  setUpContour(rig, 0, kFrames - 1);
  const int f = 5, chan = 30;
  maskRows& m = rig.pm->contours[0].masks;
  // Current frame: each neighbour's own mask decides; -0.99f lies below the double -0.99.
  m.row(f)[chan - 1] = -1.0f;
  m.row(f)[chan + 1] = -0.99f;
  // Just above the limit, so this unit still counts.
  m.row(f)[chan + 2] = -0.98f;
  // Other frames: the centre channel's mask decides for the whole row.
  m.row(f - 1)[chan] = -0.99f;
  // Masks beside the centre in other frames must have no effect, here and in frame f + 1.
  m.row(f - 2)[chan + 1] = -1.0f;
  m.row(f + 1)[chan - 3] = -1.0f;
  m.row(f + 2)[chan] = -0.98f;
  const auto grid = seenGrid(rig, f, chan);
  expectRow(
      grid[2], chan, w, nChan,
      [&](int c) { return c == chan - 1 || c == chan + 1 ? 0.0 : from(f, c, f); }, "current frame");
  expectRow(
      grid[1], chan, w, nChan, [](int) { return 0.0; }, "centre taken away");
  // Frames 3, 6 and 7 keep all their inputs: their centre masks are 1, 1 and -0.98.
  for (int row : {0, 3, 4}) {
    const int fr = f - 2 + row;
    expectRow(
        grid[row], chan, w, nChan, [&](int c) { return from(fr, c, fr); },
        "frame " + std::to_string(fr));
  }
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, MultiUnitInputs, ::testing::Values(64, 128));

TEST(MultiUnitNetwork, CentreTakenAwayInCurrentFrameOnlyZeroesItsOwnInput) {
  modelRig rig(128, kFrames);
  setUpContour(rig, 0, kFrames - 1);
  // The centre's mask clears a whole row only in the other frames; in the current frame it removes
  // one input, and the rows around it stay as they are.
  rig.pm->contours[0].masks.row(5)[30] = -1.0f;
  const auto grid = seenGrid(rig, 5, 30);
  expectRow(
      grid[2], 30, 8, 128, [](int c) { return c == 30 ? 0.0 : from(5, c, 5); }, "current frame");
  expectRow(
      grid[3], 30, 8, 128, [](int c) { return from(6, c, 6); }, "next frame");
}

}  // namespace
