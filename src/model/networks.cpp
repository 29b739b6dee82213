#include "model/networks.h"

#include <cmath>
#include <cstring>

#include "dsp/tool.h"
#include "model/fast_net.h"

namespace {

/// Autocorrelation ratio at a lag; a silent row (lag-0 value 0) has ratio 0.
float correlationRatio(float atLag, float atZero) { return atZero == 0.0f ? 0.0f : atLag / atZero; }

/// (lag + 1) / (1e-10 + zero-crossing interval) / 2, in double, rounded to float.
float harmonicRatio(int lag, float zeroCross) {
  const double lagPlusOne = static_cast<double>(static_cast<float>(lag + 1));
  return static_cast<float>(lagPlusOne / (1e-10 + static_cast<double>(zeroCross)) / 2.0);
}

/// Nearest integer in float: the truncated value, one up when the remainder is at least 0.5
/// (harmonic ratios are never negative).
float nearestInteger(float value) {
  float n = std::trunc(value);
  if (value - n >= 0.5f) n = n + 1.0f;
  return n;
}

/// harmNear * scale in double, rounded to float and capped at 1.
float scaledHarmonic(float harmNear, double scale) {
  const float scaled = static_cast<float>(static_cast<double>(harmNear) * scale);
  return scaled > 1.0f ? 1.0f : scaled;
}

}  // namespace

int multiUnitHalfWidth(int nChan) { return nChan == 128 ? 8 : 4; }

int multiUnitInputCount(int nChan) { return 10 * multiUnitHalfWidth(nChan) + 5; }

void singleUnitInputs(float acfLag, float acf0, float envAcfLag, float envAcf0, float acfZeroCross,
                      float envZeroCross, int lag, int nChan, float in[kSingleUnitInputs]) {
  const float corrRatio = correlationRatio(acfLag, acf0);
  const float envRatio = correlationRatio(envAcfLag, envAcf0);

  const float harm = harmonicRatio(lag, acfZeroCross);
  const float envHarm = harmonicRatio(lag, envZeroCross);
  const float harmNear = nearestInteger(harm);
  const float envHarmNear = nearestInteger(envHarm);
  const float harmDev = std::fabs(harm - harmNear);
  const float envHarmDev = std::fabs(envHarm - envHarmNear);
  float harmScaled = scaledHarmonic(harmNear, 0.05);
  float envHarmScaled = scaledHarmonic(envHarmNear, 0.1);

  // A harmonic number of 0 (zero-crossing period far above the lag) is coded as 2; the
  // 128-channel input layout keeps 0 for the envelope.
  const bool layout128 = nChan == 128;
  if (harmScaled == 0.0f) harmScaled = 2.0f;
  if (!layout128 && envHarmScaled == 0.0f) envHarmScaled = 2.0f;

  if (layout128) {
    const float v[kSingleUnitInputs] = {corrRatio,  envRatio,   harmDev,
                                        envHarmDev, harmScaled, envHarmScaled};
    std::memcpy(in, v, sizeof v);
  } else {
    const float v[kSingleUnitInputs] = {corrRatio, harmDev,    harmScaled,
                                        envRatio,  envHarmDev, envHarmScaled};
    std::memcpy(in, v, sizeof v);
  }
}

float evalSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]) {
  return singleUnitNetWith(net, in, sigmoid);
}

// The two hidden sums run side by side, each in input order.
float evalMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  return multiUnitNetWith(net, in, nIn, sigmoid);
}

float evalTwoCandidateNet(const twoCandidateNet& net, float diff, float x1) {
  float out = net.outBias;
  for (int h = 0; h < kTwoCandidateHidden; ++h) {
    const float a = net.hidBias[h] + diff * net.inWeight[0][h] + x1 * net.inWeight[1][h];
    out = out + sigmoid(a) * net.outWeight[h];
  }
  return sigmoid(out);
}

int lagRatioClass(int lagA, int lagB) {
  const int lo = lagA < lagB ? lagA : lagB;
  const int hi = lagA < lagB ? lagB : lagA;
  const double ratio = static_cast<double>(static_cast<float>(hi) / static_cast<float>(lo));
  if (ratio > 1.8 && ratio < 2.2) return 1;
  if (ratio > 2.8 && ratio < 3.2) return 2;
  if ((ratio > 3.8 && ratio < 4.2) || (ratio > 4.7 && ratio < 5.3) || (ratio > 5.7 && ratio < 6.3))
    return 3;
  return 0;
}
