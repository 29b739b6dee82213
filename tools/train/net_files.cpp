/*
 * Narrows the trained double weights to float and copies them into fixed-size records, one
 * function per kind of network. The flat input weights are read with the record's hidden size as
 * stride, not w.nHid, so the network must have been trained with exactly that many hidden units.
 */
#include "net_files.h"

#include <cstring>

singleUnitNet toSingleUnitNet(const mlpWeights& w) {
  singleUnitNet n;
  std::memset(&n, 0, sizeof n);
  for (int i = 0; i < kSingleUnitInputs; ++i)
    for (int h = 0; h < kSingleUnitHidden; ++h)
      n.inWeight[i][h] = static_cast<float>(w.inWeight[i * kSingleUnitHidden + h]);
  for (int h = 0; h < kSingleUnitHidden; ++h) {
    n.hidBias[h] = static_cast<float>(w.hidBias[h]);
    n.outWeight[h] = static_cast<float>(w.outWeight[h]);
  }
  n.outBias = static_cast<float>(w.outBias);
  return n;
}

multiUnitNet toMultiUnitNet(const mlpWeights& w) {
  multiUnitNet n;
  std::memset(&n, 0, sizeof n);
  // The input count comes from the network here; record rows from w.nIn on keep the zeros set
  // above.
  for (int i = 0; i < w.nIn; ++i)
    for (int h = 0; h < kMultiUnitHidden; ++h)
      n.inWeight[i][h] = static_cast<float>(w.inWeight[i * kMultiUnitHidden + h]);
  for (int h = 0; h < kMultiUnitHidden; ++h) {
    n.hidBias[h] = static_cast<float>(w.hidBias[h]);
    n.outWeight[h] = static_cast<float>(w.outWeight[h]);
  }
  n.outBias = static_cast<float>(w.outBias);
  return n;
}

twoCandidateNet toTwoCandidateNet(const mlpWeights& w) {
  twoCandidateNet n;
  std::memset(&n, 0, sizeof n);
  // Only the used inputs are copied; further rows, if the record has them, stay zero.
  for (int i = 0; i < kTwoCandidateUsedInputs; ++i)
    for (int h = 0; h < kTwoCandidateHidden; ++h)
      n.inWeight[i][h] = static_cast<float>(w.inWeight[i * kTwoCandidateHidden + h]);
  for (int h = 0; h < kTwoCandidateHidden; ++h) {
    n.hidBias[h] = static_cast<float>(w.hidBias[h]);
    n.outWeight[h] = static_cast<float>(w.outWeight[h]);
  }
  n.outBias = static_cast<float>(w.outBias);
  return n;
}
