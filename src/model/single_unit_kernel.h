// The single-unit stage of the fast arithmetic path as one SIMD pass over a channel's units:
// the six inputs and the network of every stored lag of one frame, a vector of lags at a time
// (Highway, the best instruction set present chosen at run time). Every operation is the
// scalar fast path's (singleUnitInputs, then fastSingleUnitNet) done lane by lane in the same
// order, without fused multiply-adds, so each probability equals the scalar one bit for bit on
// every instruction set. The one change of form: the harmonic ratio (l + 1) / (1e-10 + z) / 2
// is formed as (l + 1) times the reciprocal of 2 (1e-10 + z), both in double, which rounds to
// the same float for every value zeroCross can give (tests/model).
#ifndef HARMEX_MODEL_SINGLE_UNIT_KERNEL_H
#define HARMEX_MODEL_SINGLE_UNIT_KERNEL_H

#include "common/capacity.h"
#include "model/networks.h"

/// What the single-unit network of a channel reads of one frame.
struct unitRows {
  /// Correlogram and envelope correlogram rows, readable at lags 0 .. kFeatureLagCapacity - 1
  /// (the lags beyond the range's highest are read but not used).
  const float* acf;
  const float* envAcf;
  float acfZeroCross;  ///< half-period of acf, samples
  float envZeroCross;  ///< half-period of envAcf, samples
};

/// Fills the entries of one channel's probability row (range.probSlots() floats: lag 0, then
/// lags range.lo .. range.hi) that are still marked missing (below -1) with the network's
/// output for the unit at that lag, inputs in the nChan-channel layout; the others keep their
/// values. Returns how many it filled.
int fillChannelProbabilities(const singleUnitNet& net, const unitRows& rows, int nChan,
                             const pitchLagRange& range, float* probRow);

#endif
