// FIR filter: lengths and block sizes, the FFT block convolution against a direct convolution
// with the taps, pass band, stop band and derivatives of the envelope band pass, the plain low
// pass, and the Kaiser designs.
#include "dsp/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr int kHarmexRate = 16000;
constexpr float kEnvCentre = 0.03125f;  // 250 Hz at 16000 Hz
constexpr float kEnvHalfWidth = 0.025f;
constexpr float kEnvTransition = 0.0025f;

std::vector<float> sine(double hz, int sampFreq, int n, double phase = 0.0) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * i / sampFreq + phase));
  return x;
}

/// Taps 0..order of a design, read before any spectrum overwrites them.
std::vector<float> designTaps(float centre, float halfWidth, float transition, int sampFreq,
                              int mode) {
  filter f(centre, halfWidth, transition, sampFreq, mode);
  if (mode == 0)
    f.hammingBandPass(centre, halfWidth);
  else if (mode == 1)
    f.hammingDiffOneBandPass(centre, halfWidth);
  else
    f.hammingDiffTwoBandPass(centre, halfWidth);
  return std::vector<float>(f.hRe, f.hRe + f.order + 1);
}

/// out[m] = sum_i h[i] in[m + L/2 - i], samples outside the signal taken as 0.
std::vector<double> directConvolution(const std::vector<float>& h, const std::vector<float>& in) {
  const int L = static_cast<int>(h.size()) - 1;
  const int n = static_cast<int>(in.size());
  std::vector<double> out(n, 0.0);
  for (int m = 0; m < n; ++m)
    for (int i = 0; i <= L; ++i) {
      const int idx = m + L / 2 - i;
      if (idx >= 0 && idx < n) out[m] += static_cast<double>(h[i]) * in[idx];
    }
  return out;
}

/// Runs filtering into a buffer with guard cells past n, which must stay untouched.
std::vector<float> runFilter(filter& f, const std::vector<float>& in) {
  const int n = static_cast<int>(in.size());
  const float guard = 12345.0f;
  std::vector<float> out(n + 16, guard);
  f.filtering(in.data(), out.data(), n);
  for (int k = n; k < n + 16; ++k) EXPECT_EQ(out[k], guard) << "written past n at " << k;
  out.resize(n);
  return out;
}

/// Frequency response of taps h (centred on tap L/2) at w radians per sample.
std::complex<double> response(const float* h, int order, double w) {
  std::complex<double> sum = 0.0;
  for (int i = 0; i <= order; ++i)
    sum += static_cast<double>(h[i]) * std::polar(1.0, -w * (i - order / 2));
  return sum;
}

TEST(FilterSize, OrderAndBlockFromTransition) {
  struct Case {
    float centre, halfWidth, transition;
    int sampFreq;
    filterLengthRule rule;
    int order, fftOrder, fftLen;
  };
  const Case cases[] = {
      {kEnvCentre, kEnvHalfWidth, kEnvTransition, 16000, filterLengthRule::rounded, 1320, 13, 8192},
      {0.025f, 0.02f, 0.002f, 20000, filterLengthRule::truncated, 1650, 13, 8192},
      {0.025f, 0.02f, 0.002f, 20000, filterLengthRule::rounded, 1650, 13, 8192},
      // 3.3 / 0.0328 = 100.6: rounding up gives 101, made even 102; truncation gives 100.
      {0.2f, 0.1f, 0.0328f, 16000, filterLengthRule::rounded, 102, 9, 512},
      {0.2f, 0.1f, 0.0328f, 16000, filterLengthRule::truncated, 100, 9, 512},
      // 3.3 / 0.03357 = 98.3: a fraction below one half rounds down.
      {0.2f, 0.1f, 0.03357f, 16000, filterLengthRule::rounded, 98, 9, 512},
      // 3.3 / transition is 32.4999991 in double but 32.5 in single precision: the rounded
      // rule takes the half up (33, made even 34); truncation gives 32, a power of two.
      {0.2f, 0.1f, static_cast<float>(3.3 / 32.5), 16000, filterLengthRule::rounded, 34, 8, 256},
      {0.2f, 0.1f, static_cast<float>(3.3 / 32.5), 16000, filterLengthRule::truncated, 32, 7, 128},
  };
  for (const Case& c : cases) {
    filter f(c.centre, c.halfWidth, c.transition, c.sampFreq, 0, c.rule);
    EXPECT_EQ(f.sampFreq, c.sampFreq);
    EXPECT_EQ(f.order, c.order) << c.transition;
    EXPECT_EQ(f.fftOrder, c.fftOrder) << c.transition;
    EXPECT_EQ(f.fftLen, c.fftLen) << c.transition;
  }
}

TEST(FilterFiltering, EqualsDirectConvolutionWithDelayRemoved) {
  struct Case {
    float centre, halfWidth, transition;
    int mode, n;
  };
  const Case cases[] = {
      {0.2f, 0.1f, 0.05f, 0, 1500},  // order 66, blocks of 446 new samples: four blocks
      {0.2f, 0.1f, 0.05f, 0, 40},    // signal shorter than the filter
      {0.2f, 0.1f, 0.05f, 0, 1},
      {0.0f, 0.1f, 0.05f, 0, 700},
      {0.2f, 0.1f, 0.05f, 1, 700},
      {0.2f, 0.1f, 0.05f, 2, 700},
      {kEnvCentre, kEnvHalfWidth, kEnvTransition, 0, 15000},  // envelope filter, three blocks
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const Case& c : cases) {
    std::vector<float> in(c.n);
    for (float& v : in) v = dist(rng);
    const std::vector<float> taps =
        designTaps(c.centre, c.halfWidth, c.transition, kHarmexRate, c.mode);
    const std::vector<double> expected = directConvolution(taps, in);
    // Round-off of the single-precision twiddle recursion grows with the block length; 8192
    // points leave relative errors of a few 1e-5.
    double scale = 0.0;
    for (float t : taps) scale += std::fabs(t);

    filter f(c.centre, c.halfWidth, c.transition, kHarmexRate, c.mode);
    const std::vector<float> out = runFilter(f, in);
    for (int m = 0; m < c.n; ++m)
      ASSERT_NEAR(out[m], expected[m], 5e-5 * scale)
          << "mode " << c.mode << " n " << c.n << " m " << m;
    // Reusing the filter gives the same result.
    EXPECT_EQ(runFilter(f, in), out);
  }
}

TEST(FilterEnvelope, PassesCentreSineUnchangedAndRejectsConstant) {
  filter f(kEnvCentre, kEnvHalfWidth, kEnvTransition, kHarmexRate, 0);
  const int n = 8000, edge = f.order;
  const std::vector<float> in = sine(250.0, kHarmexRate, n, 0.3);
  const std::vector<float> out = runFilter(f, in);
  for (int m = edge; m < n - edge; ++m) ASSERT_NEAR(out[m], in[m], 5e-3) << m;

  const std::vector<float> one(n, 1.0f);
  const std::vector<float> dc = runFilter(f, one);
  for (int m = edge; m < n - edge; ++m) ASSERT_NEAR(dc[m], 0.0f, 5e-3) << m;
}

TEST(FilterEnvelope, DerivativeModesDifferentiateInTime) {
  const int n = 8000;
  const double w = 2.0 * M_PI * 250.0;  // rad/s
  const std::vector<float> in = sine(250.0, kHarmexRate, n);
  for (int mode : {1, 2}) {
    filter f(kEnvCentre, kEnvHalfWidth, kEnvTransition, kHarmexRate, mode);
    const std::vector<float> out = runFilter(f, in);
    const double gain = mode == 1 ? w : w * w;
    for (int m = f.order; m < n - f.order; ++m) {
      const double phase = w * m / kHarmexRate;
      const double expected = mode == 1 ? w * std::cos(phase) : -w * w * std::sin(phase);
      ASSERT_NEAR(out[m], expected, 1e-2 * gain) << "mode " << mode << " m " << m;
    }
  }
}

TEST(FilterLowPass, ZeroCentrePassesConstantAndRejectsHighTone) {
  // Cut-off 0.025 of 8000 Hz: 200 Hz.
  filter f(0.0f, kEnvHalfWidth, kEnvTransition, kHarmexRate, 0);
  const int n = 8000, edge = f.order;
  const std::vector<float> dc = runFilter(f, std::vector<float>(n, 1.0f));
  const std::vector<float> low = sine(100.0, kHarmexRate, n);
  const std::vector<float> lowOut = runFilter(f, low);
  const std::vector<float> highOut = runFilter(f, sine(1000.0, kHarmexRate, n));
  for (int m = edge; m < n - edge; ++m) {
    ASSERT_NEAR(dc[m], 1.0f, 5e-3) << m;
    ASSERT_NEAR(lowOut[m], low[m], 5e-3) << m;
    ASSERT_NEAR(highOut[m], 0.0f, 5e-3) << m;
  }
}

TEST(FilterKaiser, ParametersFromRippleAndTransition) {
  struct Case {
    float ripple;
    float beta;
    int order;
  };
  // A = 20, 40, 60 dB: one case per branch of the shape rule.
  const Case cases[] = {{0.1f, 0.0f, 18}, {0.01f, 3.39589f, 46}, {0.001f, 5.65326f, 74}};
  filter f(0.2f, 0.1f, 0.05f, kHarmexRate, 0);
  for (const Case& c : cases) {
    f.kaiserPara(c.ripple, 0.05f);
    EXPECT_NEAR(f.beta, c.beta, 1e-4) << c.ripple;
    EXPECT_EQ(f.order, c.order) << c.ripple;
  }
}

TEST(FilterKaiser, LowPassAndDifferentiatorResponses) {
  filter f(0.2f, 0.1f, 0.05f, kHarmexRate, 0);
  f.kaiserPara(0.01f, 0.05f);  // 40 dB, transition 0.05 of the sampling rate
  const int L = f.order;
  f.kaiserLowPass(0.2f);
  double sum = 0.0;
  for (int i = 0; i <= L; ++i) {
    sum += f.hRe[i];
    EXPECT_NEAR(f.hRe[i], f.hRe[L - i], 1e-8) << i;
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_NEAR(std::abs(response(f.hRe, L, 0.1 * M_PI)), 1.0, 0.012);
  for (double band : {0.4, 0.8})
    EXPECT_LT(std::abs(response(f.hRe, L, band * M_PI)), 0.012) << band;

  f.diffKaiserLowPass(0.2f);
  for (int i = 0; i <= L; ++i) EXPECT_NEAR(f.hRe[i], -f.hRe[L - i], 1e-7) << i;
  // A differentiator multiplies e^{jwn} by jw in its pass band.
  const double w = 0.1 * M_PI;
  const std::complex<double> h = response(f.hRe, L, w);
  EXPECT_NEAR(h.real(), 0.0, 1e-6);
  EXPECT_NEAR(h.imag(), w, 0.02 * w);
  EXPECT_LT(std::abs(response(f.hRe, L, 0.8 * M_PI)), 0.05);
}

}  // namespace
