// Numeric primitives: FFT against a direct DFT, Bessel approximations against the library
// functions, kernels and their derivatives, the sigmoid, zero-crossing estimates and arg-max/min.
#include "dsp/tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "hwy/targets.h"

namespace {

using cvec = std::vector<std::complex<double>>;

// Reference transform summed term by term in double. A sign of 1 uses the exponent -2πkt/n and -1
// its conjugate, and neither direction is scaled. Reducing k * t modulo n keeps the angle within
// one turn, so rounding does not grow with the product.
cvec directDft(const std::vector<float>& re, const std::vector<float>& im, double sign) {
  const int n = static_cast<int>(re.size());
  cvec out(n);
  for (int k = 0; k < n; ++k)
    for (int t = 0; t < n; ++t)
      out[k] += std::complex<double>(re[t], im[t]) *
                std::polar(1.0, -sign * 2.0 * M_PI * ((k * t) % n) / n);
  return out;
}

TEST(Fft, MatchesDirectDftBothDirectionsAndRoundTripScalesByN) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // m = 0 is the one-point transform, which has to return its input unchanged.
  for (int m : {0, 1, 2, 3, 5, 8}) {
    const int n = 1 << m;
    std::vector<float> re(n), im(n);
    for (int i = 0; i < n; ++i) {
      re[i] = dist(rng);
      im[i] = dist(rng);
    }
    // The tolerance grows with the length because each bin sums n terms: 1e-5 at one point,
    // 0.00256 at 256.
    const double tol = 1e-5 * n;
    for (float sign : {1.0f, -1.0f}) {
      const cvec expected = directDft(re, im, sign);
      // fft overwrites its arguments, so each direction starts from fresh copies of the same
      // input.
      std::vector<float> r = re, i = im;
      fft(r.data(), i.data(), m, sign);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(r[k], expected[k].real(), tol) << "m=" << m << " sign=" << sign << " k=" << k;
        EXPECT_NEAR(i[k], expected[k].imag(), tol) << "m=" << m << " sign=" << sign << " k=" << k;
      }
    }
    // Neither direction divides by n, so a caller that wants the signal back must do so: at m = 3
    // an input of 0.5 comes back as 4.
    std::vector<float> r = re, i = im;
    fft(r.data(), i.data(), m, 1.0f);
    fft(r.data(), i.data(), m, -1.0f);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(r[k], n * re[k], tol) << "m=" << m << " k=" << k;
      EXPECT_NEAR(i[k], n * im[k], tol) << "m=" << m << " k=" << k;
    }
  }
}

/// The transform in its plainest order: per stage, twiddle by twiddle, the float recursion
/// u = u * w advanced after each twiddle's butterflies.
void straightforwardFft(float* re, float* im, int m, float sign) {
  const int n = 1 << m;
  // Bit-reversal permutation with 1-based i and j. Swapping only when i < j exchanges each pair
  // once; a second swap would undo it. For n = 8, i = 2 meets j = 5, which swaps elements 1 (001)
  // and 4 (100).
  for (int i = 1, j = 1; i < n; ++i) {
    if (i < j) {
      std::swap(re[i - 1], re[j - 1]);
      std::swap(im[i - 1], im[j - 1]);
    }
    // Adds one to the reversed counter, carrying from the top bit down. For n = 8 and j = 5, k = 4
    // is taken off, leaving 1, and then k = 2 is added, giving 3. The outer loop ends before the
    // counter is all ones, so k never reaches 0 here.
    int k = n / 2;
    while (k < j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
  // Stage l joins blocks of half points into blocks of le points, so the partners of a butterfly
  // lie half apart: 1 in the first stage, n / 2 in the last.
  for (int l = 1; l <= m; ++l) {
    const int le = 1 << l;
    const int half = le / 2;
    // The step is computed in double and then narrowed. Results are compared bit for bit, so a
    // different rounding here would spread through the recursion to later twiddles.
    const float wRe = static_cast<float>(std::cos(M_PI / half));
    const float wIm = static_cast<float>(std::sin(-static_cast<double>(sign) * M_PI / half));
    float uRe = 1.0f;
    float uIm = 0.0f;
    for (int j = 0; j < half; ++j) {
      for (int i = j; i < n; i += le) {
        const int p = i + half;
        const float tRe = re[p] * uRe - im[p] * uIm;
        const float tIm = re[p] * uIm + im[p] * uRe;
        // The lower partner is written first because both results need the old value of the upper
        // one.
        re[p] = re[i] - tRe;
        im[p] = im[i] - tIm;
        re[i] = re[i] + tRe;
        im[i] = im[i] + tIm;
      }
      // The new real part waits in nextRe because the imaginary part still needs the old uRe.
      const float nextRe = uRe * wRe - uIm * wIm;
      uIm = uRe * wIm + uIm * wRe;
      uRe = nextRe;
    }
  }
}

TEST(Fft, EveryInstructionSetGivesBitIdenticalResultsToTheStraightforwardOrder) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    // Restricts Highway's dispatch to this one target, so the following fft calls run its code and
    // not the best one for the processor.
    hwy::SetSupportedTargetsForTest(target);
    for (int m : {1, 2, 3, 4, 5, 7, 8, 9, 10, 13, 14}) {
      for (float sign : {1.0f, -1.0f}) {
        const int n = 1 << m;
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; ++i) {
          re[i] = dist(rng);
          im[i] = dist(rng);
        }
        std::vector<float> refRe = re, refIm = im;
        fft(re.data(), im.data(), m, sign);
        straightforwardFft(refRe.data(), refIm.data(), m, sign);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(re[i], refRe[i])
              << hwy::TargetName(target) << " m=" << m << " sign=" << sign << " bin " << i;
          ASSERT_EQ(im[i], refIm[i])
              << hwy::TargetName(target) << " m=" << m << " sign=" << sign << " bin " << i;
        }
      }
    }
  }
  // Zero lifts the restriction, so later tests use the normal dispatch again.
  hwy::SetSupportedTargetsForTest(0);
}

TEST(Fft, CosineAtOneBinLandsInThatBinAndItsMirror) {
  const int m = 10, n = 1 << m, bin = 37;
  std::vector<float> re(n), im(n, 0.0f);
  for (int t = 0; t < n; ++t) re[t] = static_cast<float>(std::cos(2.0 * M_PI * bin * t / n));
  fft(re.data(), im.data(), m, 1.0f);
  for (int k = 0; k < n; ++k) {
    // A real cosine splits evenly between bins 37 and 1024 - 37 = 987, with 1024 / 2 = 512 in
    // each.
    const double expected = (k == bin || k == n - bin) ? n / 2.0 : 0.0;
    EXPECT_NEAR(re[k], expected, 5e-3) << k;
    EXPECT_NEAR(im[k], 0.0, 5e-3) << k;
  }
}

TEST(Bessel, EdgeValuesSymmetryAndAgreementWithLibrary) {
  EXPECT_EQ(bessi0(0.0f), 1.0f);
  EXPECT_EQ(bessi1(0.0f), 0.0f);
  // Both sides of the switch between the small- and large-argument forms at 3.75.
  for (float x : {0.5f, 1.0f, 2.0f, 3.7f, 3.75f, 3.8f, 5.0f, 8.0f, 15.0f}) {
    const double i0 = std::cyl_bessel_i(0.0, static_cast<double>(x));
    const double i1 = std::cyl_bessel_i(1.0, static_cast<double>(x));
    // The error bound is relative because both functions grow almost exponentially with x; one
    // absolute bound could not suit both 0.5 and 15.
    EXPECT_NEAR(bessi0(x), i0, 1e-6 * i0) << x;
    EXPECT_NEAR(bessi1(x), i1, 1e-6 * i1) << x;
    EXPECT_EQ(bessi0(-x), bessi0(x)) << x;
    EXPECT_EQ(bessi1(-x), -bessi1(x)) << x;
  }
}

TEST(Kernels, ValuesAtCentreAndWindowEnds) {
  const float a = 0.3f;
  // At 0 the general expressions divide zero by zero, so the kernels must return their limits. The
  // limit of sin(πax) / (πx) is a, here 0.3.
  EXPECT_EQ(sinc(0.0f, a), a);
  EXPECT_EQ(sincDiffOne(0.0f, a), 0.0f);
  EXPECT_FLOAT_EQ(sincDiffTwo(0.0f, a), static_cast<float>(-M_PI * M_PI * a * a * a / 3.0));
  // The centre value is the limit of the general expression.
  EXPECT_NEAR(sincDiffTwo(1e-2f, a), sincDiffTwo(0.0f, a), 1e-4);
  EXPECT_NEAR(sinc(1.0f, 0.5f), 1.0 / M_PI, 1e-7);
  EXPECT_FLOAT_EQ(hamming(-1.0f), 0.08f);
  EXPECT_FLOAT_EQ(hamming(1.0f), 0.08f);
  EXPECT_EQ(hamming(0.0f), 1.0f);
}

/// Derivatives against central differences of the functions they differentiate.
TEST(Kernels, DerivativesMatchCentralDifferences) {
  const float a = 0.3f;
  // The step is a compromise: a larger one adds truncation error, a smaller one magnifies the
  // single-precision rounding of f when divided by 2h.
  const double h = 1e-2;
  auto diff = [h](auto f, float x) {
    return (static_cast<double>(f(static_cast<float>(x + h))) - f(static_cast<float>(x - h))) /
           (2 * h);
  };
  auto s0 = [a](float x) { return sinc(x, a); };
  auto s1 = [a](float x) { return sincDiffOne(x, a); };
  for (float x : {-7.5f, -2.0f, 0.7f, 3.0f, 11.25f}) {
    EXPECT_NEAR(sincDiffOne(x, a), diff(s0, x), 1e-4) << x;
    EXPECT_NEAR(sincDiffTwo(x, a), diff(s1, x), 1e-4) << x;
  }
  // The points stay far enough inside -1..1 that x - h and x + h also fall within the window.
  for (float x : {-0.9f, -0.3f, 0.0f, 0.45f, 0.8f}) {
    EXPECT_NEAR(hammingDiffOne(x), diff(hamming, x), 1e-3) << x;
    EXPECT_NEAR(hammingDiffTwo(x), diff(hammingDiffOne, x), 1e-3) << x;
  }
}

TEST(Sigmoid, EqualsTanh) {
  EXPECT_EQ(sigmoid(0.0f), 0.0f);
  for (float x : {-6.0f, -1.5f, -0.25f, 0.1f, 0.8f, 3.0f})
    EXPECT_NEAR(sigmoid(x), std::tanh(static_cast<double>(x)), 1e-7) << x;
}

TEST(ZeroCross, HalfPeriodFromCrossings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> x;
    float expected;
  };
  // With three or more crossings the rows average an even number M of intervals: crossings at 1,
  // 3, 4 and 8 give (4 - 1) / 2 = 1.5. With exactly two, the result is two thirds of the second
  // position: 9 gives 6 and 10 gives 20/3. With fewer, it is twice the length.
  const Case cases[] = {
      {"alternating, K=4 uses M=2", {1, -1, 1, -1, 1}, 1.0f},
      {"K=4 uses M=2", {1, -1, -1, 1, -1, -1, -1, -1, 1}, 1.5f},
      {"negative start, K=5 uses M=4", {-1, 1, -1, -1, 1, -1, -1, -1, -1, 1}, 2.0f},
      {"K=3 spans two intervals", {1, 1, -1, -1, -1, 1, 1, 1, 1, -1}, 3.5f},
      {"two crossings at 3 and 9", {1, 1, 1, -1, -1, -1, -1, -1, -1, 1, 1, 1}, 6.0f},
      {"two crossings, single-precision third",
       {1, 1, -2, -2, -2, -2, -2, -2, -2, -2, 3},
       20.0f / 3.0f},
      {"one crossing", {1, 1, -1, -1}, 8.0f},
      {"no crossing", {2, 1, 3}, 6.0f},
      {"all zeros", {0, 0, 0, 0, 0, 0, 0}, 14.0f},
      {"zero is no crossing", {1, 0, 1, 0, 1}, 10.0f},
      {"zero then negative crosses after the zero", {1, 0, -1, 1, -1}, 1.0f},
      {"zero start counts as positive", {0, -1, 1, 1, 1, 1}, 4.0f / 3.0f},
      {"NaN is no crossing", {1, nan, 1, nan}, 8.0f},
      {"same sign twice is one crossing", {1, -1, -2, 1, 1, 1}, 2.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zeroCross(c.x.data(), static_cast<int>(c.x.size())), c.expected) << c.name;
  EXPECT_EQ(20.0f / 3.0f, 6.6666665f);
}

TEST(ArgMaxMin, EarliestIndexWinsAndRangeIsInclusive) {
  const std::vector<float> ties = {3, 5, 5};
  EXPECT_EQ(maxPos(ties.data(), 0, 2), 1);
  const std::vector<float> lows = {2, 1, 1, 3};
  EXPECT_EQ(minPos(lows.data(), 0, 3), 1);
  // Entries outside first..last are ignored; last itself is a candidate.
  const std::vector<float> x = {9, 0, 4, 7, 8, -9, -1};
  // Index 0 holds the larger 9 but lies before the range. The result counts from the start of the
  // array, not from first.
  EXPECT_EQ(maxPos(x.data(), 1, 4), 4);
  EXPECT_EQ(minPos(x.data(), 0, 4), 1);
  EXPECT_EQ(minPos(x.data(), 2, 6), 5);
  EXPECT_EQ(maxPos(x.data(), 3, 3), 3);
}

}  // namespace
