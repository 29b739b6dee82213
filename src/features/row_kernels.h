// SIMD kernels of the fast path of the features: lagged products, row normalisation, the sums
// of the cross-channel correlation and the zero crossings of rows. The sums run in single
// precision in an order chosen for speed (vector lanes, fused multiply-adds where the
// processor has them), so their rounding differs from the scalar order and between
// processors; the zero crossings equal the scalar estimate.
#ifndef HARMEX_FEATURES_ROW_KERNELS_H
#define HARMEX_FEATURES_ROW_KERNELS_H

/// Extra lags lagProducts may write beyond numLag, and extra samples of x it may read before
/// the earliest lagged sample (the widest vector, 16 floats, less one).
constexpr int kLagProductSlack = 15;

/// out[l] = sum of x[t] * x[t - l] over t = last, last - 1, .. last - count + 1 (in this
/// order), for l = 0 .. numLag - 1. out holds numLag + kLagProductSlack floats; x is readable
/// from index last - count + 1 - (numLag - 1) - kLagProductSlack to last.
void lagProducts(const float* x, int last, int count, int numLag, float* out);

/// out[i] = x[i] * x[i] / len for i < n, each value as the scalar expression gives it.
void squaresOver(const float* x, int n, float len, float* out);

/// out[i] = (a[i] - b[i]) * (a[i] + b[i]) * scale for i < n, each value as the scalar
/// expression gives it.
void differencesOfSquares(const float* a, const float* b, int n, float scale, float* out);

/// row[l] = (newer[l] + older[l]) * scale * sqrt(e[0] / (e[l] + floor)) for l < n: the sums
/// of a frame's two half windows, normalised.
void scaleByEnergies(const float* newer, const float* older, const float* e, int n, float scale,
                     float floor, float* row);

/// Sum of a[k] * b[k], k < n.
float dotProduct(const float* a, const float* b, int n);

/// Sum of a[k], k < n.
float sum(const float* a, int n);

/// Rows up to this length get fastZeroCross's vector scan.
constexpr int kMaxRowLength = 320;

/// zeroCross(x, n) (dsp/tool.h), the same value, found from the sign changes of whole vectors
/// of the row at a time where no value of x[1 .. n - 1] is 0 or NaN (the crossings of a
/// correlogram row), else by zeroCross itself.
float fastZeroCross(const float* x, int n);

#endif
