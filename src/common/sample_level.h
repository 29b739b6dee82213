// The level the analysis takes its samples at: the 16-bit integer scale, full scale 32768.
// Its single-precision sums of squared responses hold that level with little headroom (a
// full-scale square wave comes close to the float range in the cross-channel sums), so a
// louder signal is brought within full scale by a power of two, which leaves every other
// rounding as it is: 2^k times a 16-bit signal is analysed exactly as that signal.
#ifndef HARMEX_COMMON_SAMPLE_LEVEL_H
#define HARMEX_COMMON_SAMPLE_LEVEL_H

#include <cmath>

/// Full scale of the 16-bit integer scale.
constexpr float kSixteenBitFullScale = 32768.0f;

/// Largest magnitude of x[0..n-1]; 0 for no samples.
inline float peakMagnitude(const float* x, int n) {
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) peak = std::fmax(peak, std::fabs(x[i]));
  return peak;
}

/// Beyond any float: the largest float is below 2^128.
constexpr int kMaxLevelShift = 160;

/// The exponent k >= 0 of the smallest power of two 2^k with peak / 2^k within 16-bit full
/// scale; 0 when peak is within it already.
inline int levelShiftFor(float peak) {
  int k = 0;
  while (peak > kSixteenBitFullScale && k < kMaxLevelShift) {
    peak *= 0.5f;
    ++k;
  }
  return k;
}

/// 2^-levelShiftFor(peakMagnitude(x, n)): the factor the analysis takes x at.
inline float levelScaleFor(const float* x, int n) {
  return std::ldexp(1.0f, -levelShiftFor(peakMagnitude(x, n)));
}

#endif
