// The sums over the channels behind a frame's summaries (the correlogram summaries, the mean
// unit probabilities, the period guard's summary): one row of a channel added to per-lag
// double-precision sums. The lags go a vector at a time (Highway, the best instruction set
// present chosen at run time); each lane widens its float exactly and takes one double
// addition, as a scalar loop does, so the sums are the same bit for bit on every instruction
// set and in the same channel order as a loop over the channels lag by lag.
#ifndef HARMEX_ESTIMATION_SUMMARY_KERNEL_H
#define HARMEX_ESTIMATION_SUMMARY_KERNEL_H

/// sums[i] += row[i] for i = 0 .. n - 1.
void addRowToSums(const float* row, int n, double* sums);

/// sums[i] += max(0, row[i]) (std::max(0.0f, row[i]): +0 for NaN and -0) for i = 0 .. n - 1.
void addPositiveRowToSums(const float* row, int n, double* sums);

/// sums[i] += row[i] * scale (the product in double precision, then the sum; no fused
/// multiply-add) for i = 0 .. n - 1.
void addScaledRowToSums(const float* row, int n, double scale, double* sums);

#endif
