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

float fastMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  constexpr int kLanes = 4;
  float a0[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
  float a1[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
  int i = 0;
  for (; i + kLanes <= nIn; i += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      a0[j] = a0[j] + in[i + j] * net.inWeight[i + j][0];
      a1[j] = a1[j] + in[i + j] * net.inWeight[i + j][1];
    }
  }
  float h0 = net.hidBias[0] + ((a0[0] + a0[1]) + (a0[2] + a0[3]));
  float h1 = net.hidBias[1] + ((a1[0] + a1[1]) + (a1[2] + a1[3]));
  for (; i < nIn; ++i) {
    h0 = h0 + in[i] * net.inWeight[i][0];
    h1 = h1 + in[i] * net.inWeight[i][1];
  }
  float out = net.outBias;
  out = out + fastSigmoid(h0) * net.outWeight[0];
  out = out + fastSigmoid(h1) * net.outWeight[1];
  return fastSigmoid(out);
}
