// The trainer's feature pass for a lag range: the lags it draws and keeps, and the features it
// computes, which must be those of a harmex run searching that range (beyond 15 ms the rows of
// the default range read zero, those of a wider one are computed).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "corpus_data.h"
#include "extract.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"
#include "support/temp_dir.h"

namespace {

constexpr int kChannels = 64;
constexpr int kFrames = 60;
constexpr pitchLagRange kWide{kLowestPitchLag, kHighestPitchLag};

/// A 55-Hz harmonic complex (lag 291, beyond the default range) in a little noise, in whole
/// samples as the text file holds them.
std::vector<float> lowVoice() {
  randomStream rng(5);
  std::vector<float> x(kFrames * 160);
  for (size_t t = 0; t < x.size(); ++t) {
    double v = 0.0;
    for (int h = 1; h <= 20; ++h) v += std::sin(2.0 * 3.141592653589793 * 55.0 * h * t / 16000.0);
    x[t] = static_cast<float>(std::round(800.0 * v + 50.0 * rng.gaussian()));
  }
  return x;
}

/// Reference lags in and out of each range, and unvoiced stretches for the random lags.
int referenceAt(int frame) {
  const int lags[] = {291, 291, 0, 100, 30, 0, 330, 15, 0, 0, 291, 281, 39, 21, 320, 270, 0, 0, 0};
  return lags[frame % (sizeof lags / sizeof lags[0])];
}

/// One mixture as hx-mix writes it: samples, reference lags and a full ideal mask.
std::string writeMixture(const hxtest::tempDir& dir) {
  const std::string base = dir.file("low");
  std::ofstream samples(base + ".txt"), ref(base + ".ref");
  for (float v : lowVoice()) samples << v << "\n";
  for (int j = 0; j < kFrames; ++j) ref << referenceAt(j) << "\n";
  idealMask ibm;
  ibm.numFrame = kFrames;
  ibm.nChan = kChannels;
  ibm.unit.assign(static_cast<size_t>(kFrames) * kChannels, 1);
  writeIdealMask(base + ".ibm" + std::to_string(kChannels), ibm);
  return base;
}

utteranceUnits extracted(const std::string& base, const pitchLagRange& lags) {
  extractOptions opt;
  opt.nChan = kChannels;
  opt.lags = lags;
  return extractUtterance(base, "low", opt);
}

TEST(TrainingExtraction, LagsComeFromTheRangeAndReferencesOutsideItAreDropped) {
  hxtest::tempDir dir;
  const std::string base = writeMixture(dir);
  for (const pitchLagRange& lags : {kDefaultPitchLagRange, kWide}) {
    SCOPED_TRACE(std::to_string(lags.lo) + " to " + std::to_string(lags.hi));
    const utteranceUnits u = extracted(base, lags);
    ASSERT_EQ(u.numFrame, kFrames);
    int randomOutsideDefault = 0;
    for (int j = 0; j < kFrames; ++j) {
      const int ref = referenceAt(j);
      EXPECT_EQ(u.ref[j], lags.holds(ref) ? ref : 0) << "frame " << j;
      EXPECT_TRUE(lags.holds(u.lag[j])) << "frame " << j << ": lag " << u.lag[j];
      if (u.ref[j] > 0) {
        EXPECT_EQ(u.lag[j], ref) << "frame " << j;
        EXPECT_EQ(u.altLag[j], 2 * ref <= lags.hi ? 2 * ref : 0) << "frame " << j;
      } else {
        EXPECT_TRUE(lags.holds(u.altLag[j])) << "frame " << j;
        randomOutsideDefault += kDefaultPitchLagRange.holds(u.lag[j]) ? 0 : 1;
      }
    }
    if (lags == kWide) {
      EXPECT_GT(randomOutsideDefault, 0);
    }
    for (const candidateFrame& cf : u.candidates) EXPECT_TRUE(lags.holds(cf.ref));
  }
}

TEST(TrainingExtraction, InputsAreThoseOfAHarmexRunOfTheRange) {
  hxtest::tempDir dir;
  const std::string base = writeMixture(dir);
  const programSettings widest = settingsForF0Range(harmexSettings(), {50.0, 800.0});
  ASSERT_EQ(widest.analysis.lagRange, kWide);
  const featurePara params = makeFeaturePara(widest, kChannels);
  gammaToneFilterBank bank(params.gtPara);
  feature run(params, widest.analysis);
  const std::vector<float> x = lowVoice();
  const int n = static_cast<int>(x.size());
  run.numFrame = n / 160;
  for (int c = 0; c < kChannels; ++c) bank.filtering(x.data(), n, c);
  run.computeFeature(&bank, n, 0);

  const utteranceUnits wide = extracted(base, kWide);
  const utteranceUnits narrow = extracted(base, kDefaultPitchLagRange);
  int mismatches = 0, differFromDefault = 0;
  for (int j = 0; j < kFrames; ++j)
    for (int c = 0; c < kChannels; ++c) {
      float in[kSingleUnitInputs];
      singleUnitInputs(unitFeaturesAt(run.featureData[j], c, wide.lag[j]), wide.lag[j], kChannels,
                       in);
      const float* mine = &wide.suIn[(static_cast<size_t>(j) * kChannels + c) * kSingleUnitInputs];
      for (int i = 0; i < kSingleUnitInputs; ++i)
        if (!(mine[i] == in[i] || (std::isnan(mine[i]) && std::isnan(in[i]))) && mismatches++ < 5)
          ADD_FAILURE() << "frame " << j << " channel " << c << " input " << i << ": trainer "
                        << mine[i] << ", run " << in[i];
      if (wide.lag[j] == narrow.lag[j] && wide.lag[j] > 240) {
        const float* other =
            &narrow.suIn[(static_cast<size_t>(j) * kChannels + c) * kSingleUnitInputs];
        for (int i = 0; i < kSingleUnitInputs; ++i) differFromDefault += other[i] != mine[i];
      }
    }
  EXPECT_EQ(mismatches, 0);
  // At 270 the default range reads the zeros beyond 15 ms, the wide one computed rows.
  EXPECT_GT(differFromDefault, 0);
  for (const candidateFrame& cf : wide.candidates)
    for (size_t k = 0; k < cf.chans.size(); ++k)
      for (int lag : {0, 20, 240, 291, 320}) {
        EXPECT_EQ(cf.rows[k].acf[lag], run.featureData[cf.frame].acf[cf.chans[k]][lag]);
        EXPECT_EQ(cf.rows[k].envAcf[lag], run.featureData[cf.frame].envAcf[cf.chans[k]][lag]);
      }
}

}  // namespace
