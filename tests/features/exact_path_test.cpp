// The exact path against independent computations: correlogram rows bit for bit against three
// transforms in the straightforward order, and the adjacent-channel measure against its
// definition evaluated in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/tool.h"
#include "feature_fixture.h"
#include "features/correlogram.h"
#include "features/feature.h"

namespace {

/// The plain normalised autocorrelation of one frame, written out step by step.
std::vector<float> plainRow(const std::vector<float>& x, const frameGeometry& g, int frame) {
  const int fftLen = 1 << g.fftOrder;
  std::vector<float> re(fftLen, 0.0f), im(fftLen, 0.0f), wRe(fftLen, 0.0f), wIm(fftLen, 0.0f);
  // Frames advance by half a window: at frameLen 320, frame 0 ends at sample 319 and frame 1 at
  // sample 479.
  const int lastSample = ((frame + 2) * g.frameLen) / 2 - 1;
  // Samples are stored backwards from the window's end, so re[l] onwards is the window moved l
  // samples into the past. Indices outside the signal keep their zero. At 320 and 240 this fills
  // 560 of 1024 places, enough room to keep the circular correlation from wrapping into the lags
  // read.
  for (int i = 0; i < g.frameLen + g.maxLag; ++i) {
    const int idx = lastSample - i;
    if (idx < 0 || idx >= g.numSample) continue;
    re[i] = x[idx];
    if (i < g.frameLen) wRe[i] = x[idx];
  }
  const float len = static_cast<float>(g.frameLen);
  std::vector<float> e(g.maxLag);
  float energy = 0.0f;
  for (int i = 0; i < g.frameLen; ++i) energy += re[i] * re[i] / len;
  e[0] = energy;
  // The next energy adds the square of the entering sample and removes that of the leaving one, as
  // a product of difference and sum. The same algebra in another form could round differently and
  // break the bitwise comparison. Rounding can push the value below zero, hence the clamp before
  // the square root.
  for (int l = 1; l < g.maxLag; ++l) {
    const float enter = re[l + g.frameLen - 1];
    const float leave = re[l - 1];
    const float v = e[l - 1] + (enter - leave) * (enter + leave) / len;
    e[l] = v < 0.0f ? 0.0f : v;
  }
  std::vector<float> row(g.maxLag, 0.0f);
  // A silent window gives a zero row; going on would divide zero by zero.
  if (e[0] == 0.0f) return row;
  fft(re.data(), im.data(), g.fftOrder, 1.0f);
  fft(wRe.data(), wIm.data(), g.fftOrder, 1.0f);
  // Multiplying by the conjugate of the window's spectrum gives a correlation instead of a
  // convolution.
  for (int k = 0; k < fftLen; ++k) {
    const float pr = re[k] * wRe[k] + im[k] * wIm[k];
    const float pi = im[k] * wRe[k] - re[k] * wIm[k];
    re[k] = pr;
    im[k] = pi;
  }
  fft(re.data(), im.data(), g.fftOrder, -1.0f);
  // Dividing by fftLen undoes the gain of the transform pair; dividing by frameLen turns the sum
  // into a mean.
  const float scale = static_cast<float>(fftLen * g.frameLen);
  for (int l = 0; l < g.maxLag; ++l) {
    const float value = re[l] / scale;
    // Dividing by d / e[0] scales the value by sqrt(e0 / (el + 1e-5)), so lag 0 comes out close to
    // the window's energy, not 1.
    const float d = static_cast<float>(
        std::sqrt(static_cast<double>(e[0] * e[l]) + 1e-5 * static_cast<double>(e[0])));
    row[l] = value / (d / e[0]);
  }
  return row;
}

TEST(ExactPath, CorrelogramRowsAreBitIdenticalToThePlainComputation) {
  struct rowCase {
    const char* name;
    frameGeometry g;
    std::vector<float> signal;
  };
  std::vector<float> burst(3000, 0.0f);
  const std::vector<float> noise = gaussianNoise(1000, 51, 700.0f);
  std::copy(noise.begin(), noise.end(), burst.begin() + 1200);
  const rowCase cases[] = {
      {"16 kHz noise", {320, 240, 10, 2000}, gaussianNoise(2000, 52, 1000.0f)},
      {"20 kHz tone", {400, 300, 10, 2500}, sineWave(2500, 97.0, 500.0f)},
      {"silence around a burst", {320, 240, 10, 3000}, burst},
  };
  for (const rowCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto scratch = std::make_unique<correlogramScratch>();
    std::vector<float> row(k.g.maxLag);
    // 2000 samples at frameLen 320 give 12 frames, the last ending at sample 2079, so a window
    // that runs past the signal is covered.
    const int numFrame = k.g.numSample * 2 / k.g.frameLen;
    for (int j = 0; j < numFrame; ++j) {
      exactCorrelogramRow(k.signal.data(), k.g, j, *scratch, row.data());
      const std::vector<float> expected = plainRow(k.signal, k.g, j);
      for (int l = 0; l < k.g.maxLag; ++l)
        ASSERT_EQ(row[l], expected[l]) << "frame " << j << " lag " << l;
    }
  }
}

/// The adjacent-channel measure from its definition, in long double with the means taken
/// first: (sum of a b - mean a mean b) / sqrt((sum of a^2 - (mean a)^2) (sum of b^2 - (mean
/// b)^2)), 0 where that product is not positive.
double definedCross(const float* a, const float* b, int n) {
  long double meanA = 0.0L, meanB = 0.0L;
  for (int k = 0; k < n; ++k) {
    meanA += a[k];
    meanB += b[k];
  }
  meanA /= n;
  meanB /= n;
  long double ab = 0.0L, aa = 0.0L, bb = 0.0L;
  for (int k = 0; k < n; ++k) {
    ab += static_cast<long double>(a[k]) * b[k];
    aa += static_cast<long double>(a[k]) * a[k];
    bb += static_cast<long double>(b[k]) * b[k];
  }
  const long double product = (aa - meanA * meanA) * (bb - meanB * meanB);
  if (!(product > 0.0L)) return 0.0;
  return static_cast<double>((ab - meanA * meanB) / std::sqrt(product));
}

// Rows of different scales and offsets, and a silent channel, whose neighbours get 0.
TEST(ExactPath, CrossChannelValuesFollowTheirDefinition) {
  const int nChan = 7;
  const int silent = 4;
  feature f(analysisParams(nChan, 16000), analysisOptions(false, true));
  f.numSample = 160;
  f.newFeature();
  frameFeature& ff = f.featureData[0];
  for (int c = 0; c < nChan; ++c) {
    std::vector<float> a = gaussianNoise(f.maxLag, 60 + c, 100.0f + 50.0f * c);
    const std::vector<float> b = gaussianNoise(f.maxLag, 70 + c, 1.0f);
    for (float& v : a) v += c == silent ? -v : 20.0f * c;
    std::copy(a.begin(), a.end(), ff.acf[c]);
    std::copy(b.begin(), b.end(), ff.envAcf[c]);
  }
  // Two identical neighbouring rows: the measure is 1.
  std::copy(ff.envAcf[1], ff.envAcf[1] + f.maxLag, ff.envAcf[2]);
  f.computeCross(0);
  for (int c = 0; c + 1 < nChan; ++c) {
    SCOPED_TRACE(c);
    const double cross = definedCross(ff.acf[c], ff.acf[c + 1], f.maxLag);
    const double envCross = definedCross(ff.envAcf[c], ff.envAcf[c + 1], f.maxLag);
    if (c == silent - 1 || c == silent) {
      EXPECT_EQ(cross, 0.0);
    }
    EXPECT_NEAR(ff.crossCorr[c], cross, 1e-5 * std::fabs(cross) + 1e-7);
    EXPECT_NEAR(ff.envCrossCorr[c], envCross, 1e-5 * std::fabs(envCross) + 1e-7);
  }
  EXPECT_NEAR(ff.envCrossCorr[1], 1.0, 1e-6);
  EXPECT_EQ(ff.crossCorr[nChan - 1], 0.0f);
}

}  // namespace
