/*
 * Designs windowed-sinc taps, turns them into a spectrum once, and multiplies that spectrum with
 * the transform of each signal block. The constructor fixes the order, then the block length, then
 * lets mode pick a Hamming design, whose taps the forward FFT overwrites with their spectrum.
 * filtering cuts the signal into overlapping blocks, passes them through convolveBlock and copies
 * out the valid part. The Kaiser path is separate: kaiserPara sets beta and order, which
 * kaiserLowPass and diffKaiserLowPass read, so it has to run first.
 */
#include "dsp/filter.h"

#include <cmath>
#include <vector>

#include "dsp/tool.h"

namespace {

/// Even filter order from the transition width: about 3.3 / transition taps for a Hamming window.
int filterOrder(float transition, filterLengthRule rule) {
  const double quotient = 3.3 / static_cast<double>(transition);
  int order;
  if (rule == filterLengthRule::truncated) {
    // A quotient of 66.6 becomes 66 here; the other rule rounds it to 67, which the parity step
    // raises to 68.
    order = static_cast<int>(std::floor(quotient));
  } else {
    const float t = static_cast<float>(quotient);
    const double td = static_cast<double>(t);
    order = static_cast<int>(std::fmod(td, 1.0) < 0.5 ? std::floor(td) : std::ceil(td));
  }
  // An even order puts a tap exactly at order / 2 and makes the delay a whole number of samples,
  // which filtering can remove by an index shift.
  if (order % 2 != 0) ++order;
  return order;
}

/// Four times the smallest power of two not below order, as its log2.
int blockOrder(int order) {
  // For order 66 the log2 is about 6.04; adding 2 and rounding up gives 9, so blocks of 512 points
  // with 446 new samples each.
  return static_cast<int>(std::ceil(std::log(static_cast<double>(order)) / std::log(2.0)) + 2.0);
}

}  // namespace

// Members initialise in declaration order and each size here depends on the one before, so that
// order must be kept. The arrays start at zero because a design writes only taps 0 to order and
// the rest must be padding.
filter::filter(float centre, float halfWidth, float transition, int sampFreq, int mode,
               filterLengthRule lengthRule)
    : sampFreq(sampFreq),
      order(filterOrder(transition, lengthRule)),
      fftOrder(blockOrder(order)),
      fftLen(1 << fftOrder),
      beta(0.0f),
      hRe(new float[fftLen]()),
      hIm(new float[fftLen]()) {
  if (mode == 0)
    hammingBandPass(centre, halfWidth);
  else if (mode == 1)
    hammingDiffOneBandPass(centre, halfWidth);
  else
    hammingDiffTwoBandPass(centre, halfWidth);
  fft(hRe, hIm, fftOrder, 1.0f);
}

filter::~filter() {
  delete[] hRe;
  delete[] hIm;
}

void filter::filtering(const float* in, float* out, int n) const {
  const int L = order;
  const int N = fftLen;
  const int step = blockStep();
  // With n = 1000, L = 66 and step = 446, 1066 / 446 rounds up to 3 blocks, enough to reach the
  // last sample despite the L / 2 shift of the output.
  const int numBlock =
      static_cast<int>(std::ceil(static_cast<float>(n + L) / static_cast<float>(step)));
  std::vector<float> workRe(N), workIm(N);
  for (int b = 0; b < numBlock; ++b) {
    for (int k = 0; k < N; ++k) {
      // Each block begins with the L samples before its new ones, since the taps reach back that
      // far.
      const int idx = step * b + k - L;
      workRe[k] = (idx >= 0 && idx < n) ? in[idx] : 0.0f;
      workIm[k] = 0.0f;
    }
    convolveBlock(workRe.data(), workIm.data());
    for (int k = 0; k < step; ++k) {
      // Subtracting L / 2 cancels the filter delay; the first L / 2 results of block 0 fall before
      // the signal and are dropped.
      const int idx = step * b + k - L / 2;
      if (idx >= 0 && idx < n) out[idx] = workRe[k];
    }
  }
}

void filter::convolveBlock(float* re, float* im) const {
  const int L = order;
  const int N = fftLen;
  fft(re, im, fftOrder, 1.0f);
  for (int k = 0; k < N; ++k) {
    // Both parts are computed before either is stored, because each needs the old re and im.
    const float r = hRe[k] * re[k] - hIm[k] * im[k];
    const float i = hRe[k] * im[k] + hIm[k] * re[k];
    re[k] = r;
    im[k] = i;
  }
  fft(re, im, fftOrder, -1.0f);
  // The first L outputs of the block are corrupted by the circular wrap-around.
  const float scale = static_cast<float>(N);
  // Neither transform scales, so the round trip leaves values N times too large. Ascending k lets
  // the shift run in place without overwriting unread values.
  for (int k = L; k < N; ++k) {
    re[k - L] = re[k] / scale;
    im[k - L] = im[k] / scale;
  }
}

void filter::hammingBandPass(float centre, float halfWidth) {
  const float middle = static_cast<float>(order / 2);
  for (int i = 0; i <= order; ++i) {
    const float fi = static_cast<float>(i);
    const float n = fi - middle;
    const float x = 2.0f * fi / static_cast<float>(order) - 1.0f;
    hRe[i] = hamming(x) * sinc(n, halfWidth);
    if (centre > 0.0f) {
      // Shift the low-pass prototype up to the band centre.
      const float nc = n * centre;
      // The cosine splits the response between plus and minus centre, so the factor 2 restores the
      // pass-band gain.
      hRe[i] = static_cast<float>(static_cast<double>(hRe[i]) * 2.0 *
                                  std::cos(M_PI * static_cast<double>(nc)));
    }
  }
}

void filter::hammingDiffOneBandPass(float centre, float halfWidth) {
  // The window argument x advances by s per tap, so by the chain rule each window derivative
  // carries a factor s.
  const float s = 2.0f / static_cast<float>(order);
  const float w0 = static_cast<float>(M_PI * static_cast<double>(centre));
  for (int i = 0; i <= order; ++i) {
    const float fi = static_cast<float>(i);
    const float n = fi - 1.0f / s;
    const float x = fi * s - 1.0f;
    const float p = sinc(n, halfWidth);
    const float q = hamming(x);
    float g = p * hammingDiffOne(x) * s + q * sincDiffOne(n, halfWidth);
    if (centre > 0.0f) {
      // Product rule on the modulated response 2 cos(w0 n) * window * sinc.
      const double phase = M_PI * static_cast<double>(n * centre);
      const float minusTwoW0 = -2.0f * w0;
      g = static_cast<float>(static_cast<double>(g) * 2.0 * std::cos(phase));
      g = static_cast<float>(static_cast<double>(g) +
                             static_cast<double>(minusTwoW0) * std::sin(phase) * q * p);
    }
    // Converts the slope from per sample to per second.
    hRe[i] = g * static_cast<float>(sampFreq);
  }
}

void filter::hammingDiffTwoBandPass(float centre, float halfWidth) {
  const float s = 2.0f / static_cast<float>(order);
  const float w0 = static_cast<float>(M_PI * static_cast<double>(centre));
  for (int i = 0; i <= order; ++i) {
    const float fi = static_cast<float>(i);
    const float n = fi - 1.0f / s;
    const float x = fi * s - 1.0f;
    const float p = sinc(n, halfWidth);
    const float p1 = sincDiffOne(n, halfWidth);
    const float p2 = sincDiffTwo(n, halfWidth);
    const float q = hamming(x);
    const float q1 = hammingDiffOne(x);
    const float q2 = hammingDiffTwo(x);
    float g = p * q2 * s * s + p1 * (2.0f * q1 * s) + p2 * q;
    if (centre > 0.0f) {
      // Second derivative of the modulated response 2 cos(w0 n) * window * sinc.
      const double phase = M_PI * static_cast<double>(n * centre);
      // First derivative of window times sinc before modulation, needed for the cross term.
      const float bracket = q1 * s * p + p1 * q;
      const float w0Squared = w0 * w0;
      g = static_cast<float>(2.0 * std::cos(phase) * g);
      g = static_cast<float>(g - 4.0 * w0 * std::sin(phase) * bracket);
      g = static_cast<float>(g - 2.0 * w0Squared * std::cos(phase) * q * p);
    }
    hRe[i] = g * static_cast<float>(sampFreq * sampFreq);
  }
}

void filter::kaiserPara(float ripple, float transition) {
  const float a = static_cast<float>(-20.0 * std::log10(static_cast<double>(ripple)));
  if (a <= 21.0f)
    beta = 0.0f;
  else if (a <= 50.0f)
    beta = static_cast<float>(0.5842 * std::pow(a - 21.0, 0.4) + 0.07889 * (a - 21.0));
  else
    beta = static_cast<float>(0.1102 * (a - 8.7));
  // Ripple 0.01 gives a = 40; with transition 0.1, k is about 22.3, so order becomes 23 and then
  // 24.
  const float k = static_cast<float>((a - 7.95) / 14.36 / transition);
  const int whole = static_cast<int>(std::floor(k));
  order = (k - static_cast<float>(whole) < 0.5f) ? whole + 1 : whole + 2;
  if (order % 2 != 0) ++order;
}

void filter::kaiserLowPass(float cutoff) {
  const float i0Beta = bessi0(beta);
  const float middle = static_cast<float>(order) / 2.0f;
  double sum = 0.0;
  for (int i = 0; i <= order; ++i) {
    const float x = 2.0f * static_cast<float>(i) / static_cast<float>(order) - 1.0f;
    const float r = static_cast<float>(std::sqrt(1.0 - static_cast<double>(x) * x));
    hRe[i] = bessi0(beta * r) / i0Beta;
    const float n = static_cast<float>(i) - middle;
    if (n != 0.0f)
      hRe[i] = static_cast<float>(hRe[i] * std::sin(M_PI * cutoff * n) / (M_PI * n));
    else
      hRe[i] = hRe[i] * cutoff;
    sum += hRe[i];
  }
  // Unit gain at 0 Hz.
  for (int i = 0; i <= order; ++i) hRe[i] = static_cast<float>(hRe[i] / sum);
}

void filter::diffKaiserLowPass(float cutoff) {
  const float i0Beta = bessi0(beta);
  const float h = static_cast<float>(order) / 2.0f;
  const int half = order / 2;
  // The derivative taps are antisymmetric and sum to about zero, so they are normalised by this
  // gain instead.
  double gain = 0.0;  // DC gain of the underlying low pass
  for (int k = -half; k <= half; ++k) {
    const float n = static_cast<float>(k);
    const float r = static_cast<float>(std::sqrt(1.0 - static_cast<double>(n) * n / (h * h)));
    const float w = bessi0(beta * r) / i0Beta;
    float wDiff = 0.0f;
    // The slope of the window divides by r, which is 0 at both end taps; these keep a slope of 0.
    if (r != 0.0f)
      wDiff = static_cast<float>((beta / i0Beta) * (-bessi1(beta * r) * n / (h * h)) / r);
    hRe[k + half] = w * sincDiffOne(n, cutoff) + sinc(n, cutoff) * wDiff;
    gain += w * sinc(n, cutoff);
  }
  for (int i = 0; i <= order; ++i) hRe[i] = static_cast<float>(hRe[i] / gain);
}
