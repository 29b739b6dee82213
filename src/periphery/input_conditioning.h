// What the front end takes from the input signal before its filterbank: the samples at the
// level the analysis holds (common/sample_level.h), and whether each stretch of them
// oscillates at all. A constant stretch (DC) still reaches the lowest channels as a constant
// response, whose flat correlogram rows look periodic at every lag; the estimation of the
// default path refuses contours found there.
#ifndef HARMEX_PERIPHERY_INPUT_CONDITIONING_H
#define HARMEX_PERIPHERY_INPUT_CONDITIONING_H

#include <vector>

/// The samples the filterbank takes from x[0..n-1]: x itself when levelScale is 1, else the
/// scaled copy held in held (levelScale a power of two, so every sample scales exactly).
const float* inputAtLevel(const float* x, int n, float levelScale, std::vector<float>& held);

/// Share of a stretch's mean square that its variation about the mean must reach for the
/// stretch to count as oscillating: -60 dB, far below any recorded sound (16-bit
/// quantisation noise on a DC of 0.3 full scale is at -82 dB) and far above the rounding of
/// a constant.
constexpr double kMinOscillationShare = 1e-6;

/// Whether x[0..n-1] varies about its mean by at least kMinOscillationShare of its mean
/// square (in double; false for digital silence and for no samples).
bool holdsOscillation(const float* x, int n);

#endif
