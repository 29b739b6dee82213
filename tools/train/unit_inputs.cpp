#include "unit_inputs.h"

#include <cmath>

#include "dsp/tool.h"

unitFeatures unitFeaturesAt(const frameFeature& f, int chan, int lag) {
  return {f.acf[chan][lag],  f.acf[chan][0],       f.envAcf[chan][lag],
          f.envAcf[chan][0], f.acfZeroCross[chan], f.envZeroCross[chan]};
}

namespace {

/// Harmonic number of a lag for a zero-crossing half-period, in double, rounded to float.
float harmonicRatio(int lag, float zeroCross) {
  const double l = static_cast<double>(static_cast<float>(lag + 1));
  return static_cast<float>(l / (1e-10 + static_cast<double>(zeroCross)) / 2.0);
}

/// Ratio of a correlogram value to the row's lag-0 value; a silent row (lag-0 value 0) gives 0,
/// as at run time.
float correlationRatio(float atLag, float atZero) { return atZero == 0.0f ? 0.0f : atLag / atZero; }

float nearestInteger(float v) {
  float n = static_cast<float>(static_cast<int>(v));
  if (v - n >= 0.5f) n = n + 1.0f;
  return n;
}

float scaledCapped(float v, double factor) {
  const float s = static_cast<float>(static_cast<double>(v) * factor);
  return s > 1.0f ? 1.0f : s;
}

}  // namespace

void singleUnitInputs(const unitFeatures& u, int lag, int nChan, float in[kSingleUnitInputs]) {
  const float corrRatio = correlationRatio(u.acfLag, u.acf0);
  const float envRatio = correlationRatio(u.envAcfLag, u.envAcf0);
  const float harm = harmonicRatio(lag, u.acfZeroCross);
  const float envHarm = harmonicRatio(lag, u.envZeroCross);
  const float harmNear = nearestInteger(harm);
  const float envHarmNear = nearestInteger(envHarm);
  const float harmDev = std::fabs(harm - harmNear);
  const float envHarmDev = std::fabs(envHarm - envHarmNear);
  float harmScaled = scaledCapped(harmNear, 0.05);
  float envHarmScaled = scaledCapped(envHarmNear, 0.1);
  if (harmScaled == 0.0f) harmScaled = 2.0f;
  if (nChan == 64 && envHarmScaled == 0.0f) envHarmScaled = 2.0f;
  if (nChan == 64) {
    const float v[kSingleUnitInputs] = {corrRatio, harmDev,    harmScaled,
                                        envRatio,  envHarmDev, envHarmScaled};
    for (int i = 0; i < kSingleUnitInputs; ++i) in[i] = v[i];
  } else {
    const float v[kSingleUnitInputs] = {corrRatio,  envRatio,   harmDev,
                                        envHarmDev, harmScaled, envHarmScaled};
    for (int i = 0; i < kSingleUnitInputs; ++i) in[i] = v[i];
  }
}

float evalSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]) {
  float out = net.outBias;
  for (int h = 0; h < 5; ++h) {
    float a = net.hidBias[h];
    for (int i = 0; i < kSingleUnitInputs; ++i) a = a + in[i] * net.inWeight[i][h];
    out = out + sigmoid(a) * net.outWeight[h];
  }
  return sigmoid(out);
}

namespace {

bool removed(const contourView& k, int frame, int chan) {
  return k.maskValues != nullptr &&
         static_cast<double>(k.maskValues[frame * k.nChan + chan]) < -0.99;
}

/// One earlier (step -1) or later (step +1) frame row of the neighbourhood; beyond the
/// contour's end the row repeats the row next to it towards the centre frame.
void fillOuterRow(const contourView& k, int frame, int chan, int fr, int step, float* in) {
  const int w = multiUnitHalfWidth(k.nChan);
  const int width = 2 * w + 1;
  float* row = in + width * (fr - frame + 2);
  const float* inner = row - step * width;
  for (int d = -w; d <= w; ++d) {
    const int c = chan + d;
    if (fr < 0 || fr >= k.numFrame || c < 0 || c >= k.nChan) continue;
    const bool outside = step < 0 ? fr < k.startFrame : fr > k.endFrame;
    if (outside)
      row[d + w] = inner[d + w];
    else if (!removed(k, fr, chan))
      row[d + w] = k.prob[fr * k.nChan + c];
  }
}

}  // namespace

void multiUnitInputs(const contourView& k, int frame, int chan, float* in) {
  const int w = multiUnitHalfWidth(k.nChan);
  const int width = 2 * w + 1;
  for (int i = 0; i < 5 * width; ++i) in[i] = 0.0f;
  float* centre = in + 2 * width;
  for (int d = -w; d <= w; ++d) {
    const int c = chan + d;
    if (c >= 0 && c < k.nChan && !removed(k, frame, c)) centre[d + w] = k.prob[frame * k.nChan + c];
  }
  fillOuterRow(k, frame, chan, frame - 1, -1, in);
  fillOuterRow(k, frame, chan, frame - 2, -1, in);
  fillOuterRow(k, frame, chan, frame + 1, 1, in);
  fillOuterRow(k, frame, chan, frame + 2, 1, in);
}

float evalMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  float out = net.outBias;
  for (int h = 0; h < 2; ++h) {
    float a = net.hidBias[h];
    for (int i = 0; i < nIn; ++i) a = a + in[i] * net.inWeight[i][h];
    out = out + sigmoid(a) * net.outWeight[h];
  }
  return sigmoid(out);
}

int lagRatioClass(int lagA, int lagB) {
  const int lo = lagA < lagB ? lagA : lagB;
  const int hi = lagA < lagB ? lagB : lagA;
  const double r = static_cast<double>(static_cast<float>(hi) / static_cast<float>(lo));
  if (r > 1.8 && r < 2.2) return 1;
  if (r > 2.8 && r < 3.2) return 2;
  if ((r > 3.8 && r < 4.2) || (r > 4.7 && r < 5.3) || (r > 5.7 && r < 6.3)) return 3;
  return 0;
}

float evalTwoCandidateNet(const twoCandidateNet& net, float diff, float x1) {
  float out = net.outBias;
  for (int h = 0; h < 3; ++h) {
    const float a = net.hidBias[h] + diff * net.inWeight[0][h] + x1 * net.inWeight[1][h];
    out = out + sigmoid(a) * net.outWeight[h];
  }
  return sigmoid(out);
}
