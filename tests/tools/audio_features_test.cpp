// A recording at 44.1 kHz gives harmex the features of the same signal given as 16-kHz text,
// within what resampling and 16-bit quantisation change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "features/feature.h"
#include "io/signal_input.h"
#include "periphery/gamma_tone.h"
#include "periphery/resynthesis.h"
#include "support/model_fixture.h"
#include "support/temp_dir.h"
#include "tools/export_fixture.h"

namespace {

/// A voiced-speech-like complex: 140 Hz, harmonics to 6 kHz falling 6 dB per octave, with a
/// slow level change.
float speechLike(double t) {
  double s = 0.0;
  for (int k = 1; k * 140.0 <= 6000.0; ++k)
    s += 3000.0 / k * std::sin(2 * M_PI * k * 140.0 * t + 0.7 * k);
  return static_cast<float>(s * (0.7 + 0.3 * std::sin(2 * M_PI * 4.0 * t)));
}

std::vector<float> sampled(int rate, double seconds) {
  std::vector<float> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) s[i] = speechLike(static_cast<double>(i) / rate);
  return s;
}

/// Reads a signal as harmex does and fills a feature store with its 64-channel features.
struct analysed {
  explicit analysed(const std::string& path)
      : bank(hxtest::harmexParams(64).gtPara),
        feat(hxtest::harmexParams(64), hxtest::withoutNetworks()) {
    int n = 0;
    testing::internal::CaptureStderr();
    float* s = readSignal(path.c_str(), 16000, false, &n);
    testing::internal::GetCapturedStderr();
    for (int c = 0; c < 64; ++c) bank.filtering(s, n, c);
    delete[] s;
    feat.computeFeature(&bank, n, 0);
  }
  gammaToneFilterBank bank;
  feature feat;
};

}  // namespace

TEST(AudioFeatures, WavAt44kMatchesTextAt16k) {
  hxtest::tempDir dir;
  writeWav(dir.file("rec.wav"), sampled(44100, 0.3), 44100);
  hxtest::writeTextSignal(dir.file("rec.txt"), sampled(16000, 0.3));
  const analysed wav(dir.file("rec.wav"));
  const analysed text(dir.file("rec.txt"));
  ASSERT_EQ(wav.feat.numFrame, 30);
  ASSERT_EQ(text.feat.numFrame, 30);
  // Frames 5 to 24: the signal starts and stops at full level, and the resampled onset (band
  // limited) rings differently in the slow low channels for some 40 ms. Correlogram rows hold
  // energies at lag 0, so they are compared relative to that; rows more than 40 dB below the
  // frame's loudest carry too little of the signal to be compared.
  double worstAcf = 0.0, worstCross = 0.0;
  for (int j = 5; j < 25; ++j) {
    const frameFeature& a = wav.feat.featureData[j];
    const frameFeature& b = text.feat.featureData[j];
    float loudest = 0.0f, loudestEnv = 0.0f;
    for (int c = 0; c < 64; ++c) {
      loudest = std::fmax(loudest, b.acf[c][0]);
      loudestEnv = std::fmax(loudestEnv, b.envAcf[c][0]);
    }
    for (int c = 0; c < 64; ++c) {
      const bool audible =
          b.acf[c][0] > 1e-4f * loudest && b.acf[c + (c < 63)][0] > 1e-4f * loudest;
      const bool envAudible =
          b.envAcf[c][0] > 1e-4f * loudestEnv && b.envAcf[c + (c < 63)][0] > 1e-4f * loudestEnv;
      for (int l = 0; l < wav.feat.maxLag; ++l) {
        if (audible)
          worstAcf = std::fmax(worstAcf, std::fabs(a.acf[c][l] - b.acf[c][l]) / b.acf[c][0]);
        if (envAudible)
          worstAcf =
              std::fmax(worstAcf, std::fabs(a.envAcf[c][l] - b.envAcf[c][l]) / b.envAcf[c][0]);
      }
      if (audible) worstCross = std::fmax(worstCross, std::fabs(a.crossCorr[c] - b.crossCorr[c]));
      if (envAudible)
        worstCross = std::fmax(worstCross, std::fabs(a.envCrossCorr[c] - b.envCrossCorr[c]));
    }
  }
  // Measured: 0.0015 and 0.0003; the same signal one sample (1/16000 s) late gives 0.026 and
  // 0.007.
  EXPECT_LT(worstAcf, 0.005);
  EXPECT_LT(worstCross, 0.002);
}
