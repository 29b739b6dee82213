#include "periphery/gamma_tone.h"

#include <algorithm>
#include <cmath>

namespace {

/// Bandwidth of every channel, in ERB.
constexpr float kBandwidthERB = 1.019f;

/// Rounds t to the nearest integer, halves up.
int roundHalfUp(float t) {
  const double whole = std::floor(static_cast<double>(t));
  const double fraction = static_cast<double>(t) - whole;
  return static_cast<int>(whole) + (fraction >= 0.5 ? 1 : 0);
}

}  // namespace

gammaToneFilter::gammaToneFilter(float cf, float bwCoef, int sampFreq) : cf(cf) {
  // bwCoef times the equivalent rectangular bandwidth 24.7 (4.37 cf / 1000 + 1) Hz.
  bw = static_cast<float>(((static_cast<double>(cf) * 0.00437 + 1.0) * 24.7) *
                          static_cast<double>(bwCoef));
  // Group delay of a fourth-order gammatone, 3 / (2 pi bw) seconds, in samples.
  const float t = static_cast<float>(sampFreq * (0.477464829275686 / static_cast<double>(bw)));
  delay = roundHalfUp(t);
  tpt = static_cast<float>(6.283185307179586 / sampFreq);
  const float tptBw = tpt * bw;
  gain = static_cast<float>(std::pow(static_cast<double>(tptBw), 4.0) / 3.0);
  decay = static_cast<float>(std::exp(-static_cast<double>(tptBw)));
  const float angle = cf * tpt;
  poleRe = static_cast<float>(static_cast<double>(decay) * std::cos(static_cast<double>(angle)));
  poleIm = static_cast<float>(static_cast<double>(decay) * std::sin(static_cast<double>(angle)));
  initFilter();
}

void gammaToneFilter::initFilter() {
  for (int k = 0; k < 4; ++k) {
    stateRe[k] = 0.0f;
    stateIm[k] = 0.0f;
  }
}

void gammaToneFilter::oneStep(float x) {
  // q_k = z s_k from the states before this step; the cascade then forms
  // s_0 = z x + q_0, s_1 = s_0 + q_1, s_2 = s_1 + q_1 + q_2, s_3 = s_2 + q_1 + 2 q_2 + q_3,
  // which for a unit impulse gives s_3 = k^3 z^k after k steps.
  float qRe[4];
  float qIm[4];
  for (int k = 0; k < 4; ++k) {
    qRe[k] = poleRe * stateRe[k] - poleIm * stateIm[k];
    qIm[k] = poleIm * stateRe[k] + poleRe * stateIm[k];
  }
  stateRe[0] = poleRe * x + qRe[0];
  stateIm[0] = poleIm * x + qIm[0];
  stateRe[1] = stateRe[0] + qRe[1];
  stateIm[1] = stateIm[0] + qIm[1];
  stateRe[2] = (stateRe[1] + qRe[1]) + qRe[2];
  stateIm[2] = (stateIm[1] + qIm[1]) + qIm[2];
  stateRe[3] = ((stateRe[2] + qRe[1]) + 2.0f * qRe[2]) + qRe[3];
  stateIm[3] = ((stateIm[2] + qIm[1]) + 2.0f * qIm[2]) + qIm[3];
}

void gammaToneFilter::filtering(const float* input, int numSample, float* output) {
  gammaToneStream stream(*this, input, numSample);
  stream.next(output, numSample);
}

gammaToneStream::gammaToneStream(const gammaToneFilter& f, const float* input, int numSample)
    : filter_(f), input_(input), numSample_(numSample) {
  filter_.initFilter();
  // Response sample m is read before input sample m + delay enters, delay samples earlier
  // than the input it answers, so the response is advanced by the group delay: the first
  // delay steps give no output.
  for (int i = 0; i < filter_.delay; ++i) step(i);
}

void gammaToneStream::step(long long i) { filter_.oneStep(i < numSample_ ? input_[i] : 0.0f); }

void gammaToneStream::next(float* out, int count) {
  const long long first = static_cast<long long>(produced_) + filter_.delay;
  // Inputs first .. first + count - 1: real samples up to the input's end, zeros after it.
  const int fromInput = static_cast<int>(
      std::clamp(static_cast<long long>(numSample_) - first, 0LL, static_cast<long long>(count)));
  const float* x = input_ + (fromInput > 0 ? first : 0);
  for (int k = 0; k < fromInput; ++k) {
    out[k] = filter_.gain * filter_.stateRe[3];
    filter_.oneStep(x[k]);
  }
  for (int k = fromInput; k < count; ++k) {
    out[k] = filter_.gain * filter_.stateRe[3];
    filter_.oneStep(0.0f);
  }
  produced_ += count;
}

gammaToneLanes::gammaToneLanes(const gammaToneFilter* const* filters, int count, const float* input,
                               int numSample)
    : count_(count), input_(input), numSample_(numSample) {
  for (int c = 0; c < kLanes; ++c) {
    // Lanes beyond count run channel 0 again; their outputs are not used.
    const gammaToneStream primed(*filters[c < count ? c : 0], input, numSample);
    const gammaToneFilter& f = primed.filter();
    for (int k = 0; k < 4; ++k) {
      stateRe_[k][c] = f.stateRe[k];
      stateIm_[k][c] = f.stateIm[k];
    }
    poleRe_[c] = f.poleRe;
    poleIm_[c] = f.poleIm;
    gain_[c] = f.gain;
    delay_[c] = f.delay;
  }
}

void gammaToneLanes::next(float* const* out, int length) {
  for (int done = 0; done < length;) {
    const int n = std::min(kStretch, length - done);
    for (int c = 0; c < kLanes; ++c) {
      // Lane c's step k takes input sample produced_ + k + delay, 0 past the input's end.
      const long long first = static_cast<long long>(produced_) + delay_[c];
      const int fromInput = static_cast<int>(
          std::clamp(static_cast<long long>(numSample_) - first, 0LL, static_cast<long long>(n)));
      for (int k = 0; k < fromInput; ++k) in_[k * kLanes + c] = input_[first + k];
      for (int k = fromInput; k < n; ++k) in_[k * kLanes + c] = 0.0f;
    }
    gammaToneLaneSteps(stateRe_, stateIm_, poleRe_, poleIm_, gain_, in_, out_, n);
    for (int c = 0; c < count_; ++c)
      for (int k = 0; k < n; ++k) out[c][done + k] = out_[k * kLanes + c];
    produced_ += n;
    done += n;
  }
}

gammaToneFilterBank::gammaToneFilterBank(gammaTonePara params)
    : lowCF(params.lowCF), highCF(params.highCF), nChan(params.nChan), sampFreq(params.sampFreq) {
  for (int c = 0; c < kMaxChannel; ++c) {
    respAllocated[c] = 0;
    filters[c] = nullptr;
    response[c] = nullptr;
  }
  const float lowERB = HzToERBRate(lowCF);
  const float highERB = HzToERBRate(highCF);
  const float step = nChan > 1 ? (highERB - lowERB) / static_cast<float>(nChan - 1) : 0.0f;
  for (int c = 0; c < nChan; ++c) {
    const float cf = ERBRateToHz(static_cast<float>(c) * step + lowERB);
    filters[c] = new gammaToneFilter(cf, kBandwidthERB, sampFreq);
  }
}

gammaToneFilterBank::~gammaToneFilterBank() {
  for (int c = 0; c < nChan; ++c) {
    if (respAllocated[c] == 1) {
      delete[] response[c];
      response[c] = nullptr;
      respAllocated[c] = 0;
    }
    delete filters[c];
    filters[c] = nullptr;
  }
}

void gammaToneFilterBank::filtering(const float* input, int numSample, int chan) {
  if (respAllocated[chan] == 1) delete[] response[chan];
  response[chan] = new float[numSample];
  respAllocated[chan] = 1;
  filters[chan]->filtering(input, numSample, response[chan]);
}

float gammaToneFilterBank::HzToERBRate(float hz) const {
  return static_cast<float>(21.4 * std::log10(static_cast<double>(hz) * 0.00437 + 1.0));
}

float gammaToneFilterBank::ERBRateToHz(float erbRate) const {
  return static_cast<float>((std::pow(10.0, static_cast<double>(erbRate) / 21.4) - 1.0) / 0.00437);
}
