/*
 * Runs both networks with fastSigmoid, spelling out the single-unit sums here and delegating the
 * multi-unit ones.
 */
#include "model/fastNet.h"

float fastSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]) {
  float out = net.outBias;
  for (int h = 0; h < 5; ++h) {
    float a = net.hidBias[h];
    // Float rounding depends on summation order: bias first, then inputs ascending.
    for (int i = 0; i < kSingleUnitInputs; ++i) a = a + in[i] * net.inWeight[i][h];
    out = out + fastSigmoid(a) * net.outWeight[h];
  }
  return fastSigmoid(out);
}

float fastMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  return multiUnitNetWith(net, in, nIn, fastSigmoid);
}
