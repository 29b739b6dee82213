// The trainer computes network inputs itself; these tests hold its computation to the
// run-time model's on real features, so that training and inference cannot drift apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "corpus_data.h"
#include "model/pitch.h"
#include "net_files.h"
#include "periphery/gamma_tone.h"
#include "support/model_fixture.h"
#include "support/temp_dir.h"
#include "unit_inputs.h"

namespace {

// Each model comparison analyses one synthetic signal, gives the model random network weights and
// computes the same outputs twice: once by the model, once by building the inputs with the
// trainer's functions and evaluating the same network on them. As the weights are shared, a
// difference points to the inputs or the arithmetic. Results must be equal to the last bit of
// rounding, hence the exact model settings and fixed random seeds. The last test instead writes
// the networks to files and loads them into a second model.
constexpr int kFrames = 24;

/// A 160-Hz harmonic complex in white noise, silent for its first 5 ms (silent rows).
std::vector<float> testSignal() {
  randomStream rng(3);
  // 24 * 160 + 100 = 3940 samples; the integer division by 160 in analysedSignal still gives 24
  // frames, with 100 samples left over.
  std::vector<float> x(kFrames * 160 + 100, 0.0f);
  for (size_t t = 80; t < x.size(); ++t) {
    double v = 0.0;
    for (int h = 1; h <= 12; ++h)
      v += std::sin(2.0 * 3.141592653589793 * 160.0 * h * t / 16000.0) / h;
    x[t] = static_cast<float>(1000.0 * v + 300.0 * rng.gaussian());
  }
  return x;
}

float randomWeight(randomStream& rng) { return static_cast<float>(rng.gaussian()); }

/// The model's exact arithmetic, which the trainer's computations reproduce.
analysisSettings exactModel() {
  analysisSettings s = hxtest::withoutNetworks();
  s.exact = true;
  return s;
}

/// The harmex analysis of the test signal, with random networks on every channel.
struct analysedSignal {
  explicit analysedSignal(int nChan)
      : params(hxtest::harmexParams(nChan)), bank(params.gtPara), pm(params, exactModel()) {
    const std::vector<float> x = testSignal();
    const int n = static_cast<int>(x.size());
    // Keep this order: the frame count is set before newPitchPara, and all channels are filtered
    // before computeFeature is given the bank.
    pm.numFrame = n / 160;
    pm.newPitchPara();
    for (int c = 0; c < nChan; ++c) bank.filtering(x.data(), n, c);
    pm.computeFeature(&bank, n, 0);
    randomStream rng(11);
    for (int c = 0; c < nChan; ++c) {
      singleUnitNet& s = pm.suNet[c];
      for (auto& row : s.inWeight)
        for (float& w : row) w = randomWeight(rng);
      for (int h = 0; h < 5; ++h) {
        s.hidBias[h] = randomWeight(rng);
        s.outWeight[h] = randomWeight(rng);
      }
      s.outBias = randomWeight(rng);
      multiUnitNet& m = pm.muNet[c];
      for (auto& row : m.inWeight)
        for (float& w : row) w = 0.3f * randomWeight(rng);
      for (int h = 0; h < 2; ++h) {
        m.hidBias[h] = randomWeight(rng);
        m.outWeight[h] = randomWeight(rng);
      }
      m.outBias = randomWeight(rng);
    }
    // Networks are indexed by lag ratio class, 1 to 3. Class 0 means that no network applies, so
    // entry 0 is left alone.
    for (int k = 1; k <= 3; ++k) {
      twoCandidateNet& t = pm.twoCFNet[k];
      for (int i = 0; i < 2; ++i)
        for (int h = 0; h < 3; ++h) t.inWeight[i][h] = randomWeight(rng);
      for (int h = 0; h < 3; ++h) {
        t.hidBias[h] = randomWeight(rng);
        t.outWeight[h] = randomWeight(rng);
      }
      t.outBias = randomWeight(rng);
    }
  }
  // Members are initialised in order of declaration, and both bank and pm are built from params,
  // so params must stay first.
  featurePara params;
  gammaToneFilterBank bank;
  pitchMask pm;
};

// NaN never equals itself, so two NaNs are matched explicitly; otherwise the trainer agreeing with
// the model on NaN would count as a mismatch. There is no tolerance.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

class TrainerInputs : public ::testing::TestWithParam<int> {};

TEST_P(TrainerInputs, SingleUnitProbabilityMatchesTheModel) {
  analysedSignal a(GetParam());
  const int lags[] = {0, 40, 50, 99, 100, 101, 150, 200, 239, 240, 280};
  int mismatches = 0;
  for (int f = 0; f < a.pm.numFrame; ++f)
    for (int c = 0; c < a.pm.nChan; ++c)
      for (int lag : lags) {
        // This call comes first because its result is read back through prob(f, c, lag) below.
        a.pm.singleUnitProb(f, c, lag);
        float in[kSingleUnitInputs];
        singleUnitInputs(unitFeaturesAt(a.pm.featureData[f], c, lag), lag, a.pm.nChan, in);
        const float mine = evalSingleUnitNet(a.pm.suNet[c], in);
        // The counter advances only on a mismatch, thanks to the short circuit. The first five are
        // reported in detail, later ones only counted.
        if (!sameFloat(mine, a.pm.prob(f, c, lag)) && mismatches++ < 5)
          ADD_FAILURE() << "frame " << f << " channel " << c << " lag " << lag << ": trainer "
                        << mine << ", model " << a.pm.prob(f, c, lag);
      }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(TrainerInputs, MultiUnitInputsMatchTheModel) {
  analysedSignal a(GetParam());
  const int nChan = a.pm.nChan;
  contour& k = a.pm.contours[0];
  // The contour runs from frame 3 to frame 20 of 24, leaving three frames without pitch at either
  // end. Its lag rises by 2 a frame, from 101 to 135.
  k.startFrame = 3;
  k.endFrame = a.pm.numFrame - 4;
  for (int f = k.startFrame; f <= k.endFrame; ++f) k.pitch.at(f) = 95 + 2 * f;
  k.masks.row(8)[5] = -1.0f;    // taken away: the centre-frame input and the rows of channel 5
  // -0.99f is about -0.99000001, so a comparison with the double -0.99 finds it smaller, while one
  // made in float finds it equal. The -0.98f below lies on the other side of the threshold either
  // way.
  k.masks.row(12)[9] = -0.99f;  // below -0.99 once widened to double
  k.masks.row(13)[9] = -0.98f;
  a.pm.numContour = 1;

  std::vector<float> prob(static_cast<size_t>(a.pm.numFrame) * nChan, 0.0f);
  std::vector<float> maskValues(prob.size(), 0.0f);
  for (int f = 0; f < a.pm.numFrame; ++f)
    for (int c = 0; c < nChan; ++c) {
      maskValues[f * nChan + c] = k.masks[f][c];
      // Frames outside the contour keep probability 0, while mask values are copied for all
      // frames. Both arrays are laid out frame by frame: with 64 channels, frame 8, channel 5 is
      // entry 517.
      if (f >= k.startFrame && f <= k.endFrame)
        prob[f * nChan + c] = a.pm.unitProbOnDemand(f, c, k.pitch[f]);
    }
  // The view is given raw pointers into the two vectors, so they must not be resized while it is
  // in use.
  const contourView view{k.startFrame, k.endFrame,  a.pm.numFrame,
                         nChan,        prob.data(), maskValues.data()};
  std::vector<float> in(multiUnitInputCount(nChan));
  int mismatches = 0;
  for (int f = k.startFrame; f <= k.endFrame; ++f)
    for (int c = 0; c < nChan; ++c) {
      multiUnitInputs(view, f, c, in.data());
      const float mine = evalMultiUnitNet(a.pm.muNet[c], in.data(), static_cast<int>(in.size()));
      const float model = a.pm.multiUnitProb(f, c, 0);
      if (!sameFloat(mine, model) && mismatches++ < 5)
        ADD_FAILURE() << "frame " << f << " channel " << c << ": trainer " << mine << ", model "
                      << model;
    }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(TrainerInputs, TwoCandidateDecisionMatchesTheModel) {
  analysedSignal a(GetParam());
  const int nChan = a.pm.nChan;
  mask m;
  // Every third channel is selected, 22 of 64 or 43 of 128, so the count that divides the sum
  // below is not zero.
  for (int c = 0; c < nChan; ++c) m[c] = c % 3 == 0 ? 1.0f : 0.0f;
  // The third number is the expected class: 200/100 = 2 is class 1, 150/50 = 3 is class 2, and 4,
  // 5 and 6.25 are class 3. Ratios such as 132/60 = 2.2 and 280/100 = 2.8 fall between and give 0.
  const int pairs[][3] = {{100, 200, 1}, {200, 100, 1}, {50, 150, 2}, {45, 180, 3}, {45, 225, 3},
                          {40, 250, 3},  {60, 132, 0},  {90, 270, 2}, {100, 280, 0}};
  const int f = 12;
  for (const auto& p : pairs) {
    const int lo = std::min(p[0], p[1]), hi = std::max(p[0], p[1]);
    EXPECT_EQ(lagRatioClass(p[0], p[1]), p[2]) << lo << "/" << hi;
    if (p[2] == 0) continue;
    float diff = 0.0f, count = 0.0f;
    for (int c = 0; c < nChan; ++c)
      if (m[c] > 0.0f) {
        count = count + 1.0f;
        // The sum is built in float in ascending channel order. Rounding depends on the order of
        // additions, so another order could break the exact comparison.
        diff = diff + (a.pm.unitProbOnDemand(f, c, lo) - a.pm.unitProbOnDemand(f, c, hi));
      }
    const float mine =
        evalTwoCandidateNet(a.pm.twoCFNet[p[2]], diff / count, static_cast<float>(lo) / 300.0f);
    // The expected value uses the sorted lags, but the model gets them as listed, so the pair 200,
    // 100 also checks that the order of the candidates does not matter.
    EXPECT_TRUE(sameFloat(mine, a.pm.compareTwoCandidateMAP(f, m, p[0], p[1]))) << lo << "/" << hi;
  }
}

TEST_P(TrainerInputs, WrittenNetworkFilesLoadFieldByField) {
  const int nChan = GetParam();
  analysedSignal a(nChan);
  hxtest::tempDir dir;
  const networkFileNames names = networkFilesFor(nChan);
  writeSingleUnitFile(dir.file(names.singleUnit), a.pm.suNet, nChan);
  writeMultiUnitFile(dir.file(names.multiUnit), a.pm.muNet, nChan);
  writeTwoCandidateFile(dir.file(names.twoCandidate), a.pm.twoCFNet);

  // This model starts without networks, so what is compared below has to come from the files.
  pitchMask loaded(hxtest::harmexParams(nChan), hxtest::withoutNetworks());
  loaded.readNet(dir.file(names.singleUnit).c_str(), dir.file(names.multiUnit).c_str(),
                 dir.file(names.twoCandidate).c_str());
  const int nIn = multiUnitInputCount(nChan);
  for (int c = 0; c < nChan; ++c) {
    EXPECT_EQ(std::memcmp(&loaded.suNet[c], &a.pm.suNet[c], sizeof(singleUnitNet)), 0)
        << "channel " << c;
    const multiUnitNet& x = loaded.muNet[c];
    const multiUnitNet& y = a.pm.muNet[c];
    // Only the first 2 * nIn weights are compared, two for each input in use at this channel
    // count; random values were drawn for the whole array.
    EXPECT_EQ(std::memcmp(x.inWeight, y.inWeight, sizeof(float) * 2 * nIn), 0) << "channel " << c;
    EXPECT_EQ(std::memcmp(x.hidBias, y.hidBias, sizeof x.hidBias), 0) << "channel " << c;
    EXPECT_EQ(std::memcmp(x.outWeight, y.outWeight, sizeof x.outWeight), 0) << "channel " << c;
    EXPECT_EQ(x.outBias, y.outBias) << "channel " << c;
  }
  for (int k = 1; k <= 3; ++k) {
    const twoCandidateNet& x = loaded.twoCFNet[k];
    const twoCandidateNet& y = a.pm.twoCFNet[k];
    // Six weights: two inputs times three hidden units.
    EXPECT_EQ(std::memcmp(x.inWeight, y.inWeight, sizeof(float) * 6), 0) << "class " << k;
    EXPECT_EQ(std::memcmp(x.hidBias, y.hidBias, sizeof x.hidBias), 0) << "class " << k;
    EXPECT_EQ(std::memcmp(x.outWeight, y.outWeight, sizeof x.outWeight), 0) << "class " << k;
    EXPECT_EQ(x.outBias, y.outBias) << "class " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, TrainerInputs, ::testing::Values(64, 128));

}  // namespace
