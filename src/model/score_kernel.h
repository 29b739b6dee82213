// The score rows of the pitch searches from a complete probability plane: for each lag of a
// range, the contributions of the units of a mask added in channel order. The lags go a
// vector at a time (Highway, the best instruction set present chosen at run time); each lag's
// sum takes the same single-precision additions in the same order as a scalar loop over the
// channels, so the scores are the same bit for bit on every instruction set.
#ifndef HARMEX_MODEL_SCORE_KERNEL_H
#define HARMEX_MODEL_SCORE_KERNEL_H

/// What each active unit adds to the score at a lag: its probability, or 1 where the
/// probability exceeds a threshold (0 elsewhere).
enum class unitContribution { probability, countAbove };

/// The contribution of a unit of probability p.
inline float contributionOf(unitContribution contribution, float threshold, float p) {
  return contribution == unitContribution::countAbove ? (p > threshold ? 1.0f : 0.0f) : p;
}

/// score[i] = the sum, over the channels c < nChan with mask[c] > 0 in increasing order and
/// starting from +0, of the contribution of rows[c * stride + i], for i = 0 .. count - 1.
/// Returns the number of channels added.
int scoreMaskedRows(const float* rows, int stride, const float* mask, int nChan, int count,
                    unitContribution contribution, float threshold, float* score);

#endif
