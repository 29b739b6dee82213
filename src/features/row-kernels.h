// SIMD kernels of the fast path of the features: lagged products, row normalisation and the
// sums of the cross-channel correlation. All sum in single precision in an order chosen for
// speed (vector lanes, fused multiply-adds where the processor has them), so their rounding
// differs from the scalar order and between processors.
#ifndef HARMEX_FEATURES_ROW_KERNELS_H
#define HARMEX_FEATURES_ROW_KERNELS_H

/// Extra lags lagProducts may write beyond numLag, and extra samples of x it may read beyond
/// the last lagged sample (the widest vector, 16 floats, less one).
constexpr int kLagProductSlack = 15;

/// out[l] = sum of x[i] * x[i + l] over i = first .. first + count - 1, for l = 0 .. numLag - 1.
/// out holds numLag + kLagProductSlack floats; x is readable up to index
/// first + count + numLag - 1 + kLagProductSlack.
void lagProducts(const float* x, int first, int count, int numLag, float* out);

/// row[l] = raw[l] * scale * sqrt(e[0] / (e[l] + floor)) for l < n; raw and row may coincide.
void scaleByEnergies(const float* raw, const float* e, int n, float scale, float floor, float* row);

/// Sum of a[k] * b[k], k < n.
float dotProduct(const float* a, const float* b, int n);

/// Sum of a[k], k < n.
float sum(const float* a, int n);

#endif
