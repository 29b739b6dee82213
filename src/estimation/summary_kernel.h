// The sums over the channels behind a frame's summaries (the correlogram summaries, the mean
// unit probabilities, the period guard's summary): rows of the channels added, in channel
// order, to per-lag double-precision sums. The lags go a vector at a time (Highway, the best
// instruction set present chosen at run time), each vector of sums held while every row is
// added; each lane widens its float exactly and takes one double addition per row, as the
// scalar loop over the channels lag by lag does, so the sums are the same bit for bit on every
// instruction set.
#ifndef HARMEX_ESTIMATION_SUMMARY_KERNEL_H
#define HARMEX_ESTIMATION_SUMMARY_KERNEL_H

/// sums[i] += rows[0][i], then rows[1][i], ... rows[count - 1][i], for i = 0 .. n - 1.
void addRowsToSums(const float* const* rows, int count, int n, double* sums);

/// The same with max(0, rows[r][i]) (std::max(0.0f, x): +0 for NaN and -0).
void addPositiveRowsToSums(const float* const* rows, int count, int n, double* sums);

/// The same with rows[r][i] * scales[r] (the product in double precision, then the sum; no
/// fused multiply-add).
void addScaledRowsToSums(const float* const* rows, const double* scales, int count, int n,
                         double* sums);

#endif
