/*
 * Binds the shared network templates to fastSigmoid, so layer structure and summation order stay
 * theirs.
 */
#include "model/fast_net.h"

float fastSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]) {
  return singleUnitNetWith(net, in, fastSigmoid);
}

float fastMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  return multiUnitNetWith(net, in, nIn, fastSigmoid);
}
