#include "model/fastNet.h"

float fastSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]) {
  float out = net.outBias;
  for (int h = 0; h < 5; ++h) {
    float a = net.hidBias[h];
    for (int i = 0; i < kSingleUnitInputs; ++i) a = a + in[i] * net.inWeight[i][h];
    out = out + fastSigmoid(a) * net.outWeight[h];
  }
  return fastSigmoid(out);
}

// The same operations as fastSingleUnitNet in the same order, unit by unit in each loop.
void fastSingleUnitNets(const singleUnitNet& net, const float (*in)[kMaxBatchUnits], int n,
                        float* out) {
  // Separate input rows and a local sum array, so that the loops over units vectorise.
  const float* in0 = in[0];
  const float* in1 = in[1];
  const float* in2 = in[2];
  const float* in3 = in[3];
  const float* in4 = in[4];
  const float* in5 = in[5];
  float sum[kMaxBatchUnits];
  for (int u = 0; u < n; ++u) sum[u] = net.outBias;
  for (int h = 0; h < 5; ++h) {
    const float bias = net.hidBias[h];
    const float w0 = net.inWeight[0][h], w1 = net.inWeight[1][h], w2 = net.inWeight[2][h];
    const float w3 = net.inWeight[3][h], w4 = net.inWeight[4][h], w5 = net.inWeight[5][h];
    const float outWeight = net.outWeight[h];
    for (int u = 0; u < n; ++u) {
      float a = bias;
      a = a + in0[u] * w0;
      a = a + in1[u] * w1;
      a = a + in2[u] * w2;
      a = a + in3[u] * w3;
      a = a + in4[u] * w4;
      a = a + in5[u] * w5;
      sum[u] = sum[u] + fastSigmoid(a) * outWeight;
    }
  }
  for (int u = 0; u < n; ++u) out[u] = fastSigmoid(sum[u]);
}

float fastMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  return multiUnitNetWith(net, in, nIn, fastSigmoid);
}
