// Gammatone filterbank on the ERB-rate scale: nChan fourth-order complex gammatone filters
// of 1.019 ERB bandwidth, each a recursion over four complex states, scaled to about unit
// gain at its centre frequency and advanced by its group delay so that all channels are
// time-aligned.
#ifndef HARMEX_PERIPHERY_GAMMATONE_H
#define HARMEX_PERIPHERY_GAMMATONE_H

#include "common/capacity.h"

struct gammaTonePara {
  float lowCF;   ///< centre frequency of channel 0, Hz
  float highCF;  ///< centre frequency of channel nChan - 1, Hz
  int nChan;     ///< number of channels, 1 to 128
  int sampFreq;  ///< sampling rate, Hz
};

class gammaToneFilter {
 public:
  /// cf in Hz, bwCoef the bandwidth in ERB, sampFreq in Hz.
  gammaToneFilter(float cf, float bwCoef, int sampFreq);

  void initFilter();
  void oneStep(float x);
  /// Filters numSample samples into output (numSample floats, caller-provided), the real
  /// response scaled by gain and advanced by delay samples.
  void filtering(const float* input, int numSample, float* output);

  float stateRe[4];
  float stateIm[4];
  float gain;   ///< (2 pi bw / sampFreq)^4 / 3
  float tpt;    ///< 2 pi / sampFreq
  float decay;  ///< pole radius exp(-tpt * bw)
  float poleRe;
  float poleIm;
  int delay;  ///< group-delay compensation, samples
  float cf;   ///< Hz
  float bw;   ///< Hz
};

/// One channel's response made a stretch at a time, carrying the filter state from one call
/// to the next: the samples equal gammaToneFilter::filtering of the whole input, whatever
/// lengths the stretches have.
class gammaToneStream {
 public:
  /// Streams input[0..numSample-1] (continued with zeros) through a copy of f, cleared.
  gammaToneStream(const gammaToneFilter& f, const float* input, int numSample);

  /// Writes the next count response samples to out.
  void next(float* out, int count);
  /// Response samples written so far.
  int produced() const { return produced_; }
  /// The filter with the state reached so far.
  const gammaToneFilter& filter() const { return filter_; }

 private:
  /// One recursion step on input sample i, or on 0 past the input's end.
  void step(long long i);

  gammaToneFilter filter_;
  const float* input_;
  int numSample_;
  int produced_ = 0;
};

/// The responses of up to kLanes channels made together, a stretch at a time: for each
/// channel the samples gammaToneStream makes, bit for bit. The channels' recursions run side
/// by side in vector lanes, each lane doing oneStep's single-precision operations in its
/// order.
class gammaToneLanes {
 public:
  static constexpr int kLanes = 8;

  /// Streams input[0..numSample-1] (continued with zeros) through filters[0..count-1]
  /// (count from 1 to kLanes), each a copy, cleared.
  gammaToneLanes(const gammaToneFilter* const* filters, int count, const float* input,
                 int numSample);

  /// Writes the next length response samples of channel c to out[c], c < count.
  void next(float* const* out, int length);
  int produced() const { return produced_; }

 private:
  /// Samples per stretch handed to the lanes at a time.
  static constexpr int kStretch = 256;

  float stateRe_[4][kLanes];
  float stateIm_[4][kLanes];
  float poleRe_[kLanes];
  float poleIm_[kLanes];
  float gain_[kLanes];
  int delay_[kLanes];
  int count_;
  const float* input_;
  int numSample_;
  int produced_ = 0;
  float in_[kStretch * kLanes];   ///< in_[k * kLanes + c]: the input of lane c at step k
  float out_[kStretch * kLanes];  ///< out_[k * kLanes + c]: its output
};

/// The recursions of gammaToneLanes: length steps of kLanes lanes, inputs in[k * kLanes + c],
/// outputs gain * Re s_3 before each step into out[k * kLanes + c].
void gammaToneLaneSteps(float (*stateRe)[gammaToneLanes::kLanes],
                        float (*stateIm)[gammaToneLanes::kLanes], const float* poleRe,
                        const float* poleIm, const float* gain, const float* in, float* out,
                        int length);

class gammaToneFilterBank {
 public:
  explicit gammaToneFilterBank(gammaTonePara params);
  ~gammaToneFilterBank();
  gammaToneFilterBank(const gammaToneFilterBank&) = delete;
  gammaToneFilterBank& operator=(const gammaToneFilterBank&) = delete;

  /// Filters numSample samples of input through channel chan into a new response[chan].
  void filtering(const float* input, int numSample, int chan);

  float HzToERBRate(float hz) const;
  float ERBRateToHz(float erbRate) const;

  int respAllocated[kMaxChannel];
  float lowCF;
  float highCF;
  gammaToneFilter* filters[kMaxChannel];
  int nChan;
  int sampFreq;
  float* response[kMaxChannel];  ///< response[c]: numSample floats, owned
};

#endif
