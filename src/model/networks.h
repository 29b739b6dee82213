// The trained networks that label time-frequency units: their records, their inputs and their
// evaluation in the exact order of operations (model/fast_net.h holds the fast path's). Every
// network has one hidden layer; hidden and output units use the sigmoid of dsp/tool.h, whose
// values lie in (-1, 1).
#ifndef HARMEX_MODEL_NETWORKS_H
#define HARMEX_MODEL_NETWORKS_H

/// Inputs and hidden units of a single-unit network (one per channel).
constexpr int kSingleUnitInputs = 6;
constexpr int kSingleUnitHidden = 5;
/// Input rows a multi-unit network record holds (the first multiUnitInputCount are used) and
/// its hidden units.
constexpr int kMultiUnitInputRows = 85;
constexpr int kMultiUnitHidden = 2;
/// Input rows of a two-candidate network record (rows 0 and 1 are used) and its hidden units.
constexpr int kTwoCandidateInputRows = 448;
constexpr int kTwoCandidateUsedInputs = 2;
constexpr int kTwoCandidateHidden = 3;

struct singleUnitNet {
  float inWeight[kSingleUnitInputs][kSingleUnitHidden];  ///< [input][hidden]
  float outWeight[kSingleUnitHidden];
  float hidBias[kSingleUnitHidden];
  float outBias;
};

struct multiUnitNet {
  float inWeight[kMultiUnitInputRows][kMultiUnitHidden];  ///< first nIn rows used (85 for 128
                                                          ///< channels, 45 for 64)
  float outWeight[kMultiUnitHidden];
  float hidBias[kMultiUnitHidden];
  float outBias;
};

struct twoCandidateNet {
  float inWeight[kTwoCandidateInputRows][kTwoCandidateHidden];  ///< only rows 0 and 1 are used
  float outWeight[kTwoCandidateHidden];
  float hidBias[kTwoCandidateHidden];
  float outBias;
};

/// Channels on either side of the centre unit read by the multi-unit networks: 8 for 128
/// channels, 4 otherwise.
int multiUnitHalfWidth(int nChan);
/// Inputs of a multi-unit network: 5 frames times (2 * multiUnitHalfWidth + 1) channels.
int multiUnitInputCount(int nChan);

/// The six single-unit inputs of a unit at a lag, from its correlogram values at the lag and
/// at lag 0 (acf and envelope acf) and its two zero-crossing half-periods (samples), in the
/// order the nChan-channel networks take them. Training computes its inputs with this too.
void singleUnitInputs(float acfLag, float acf0, float envAcfLag, float envAcf0, float acfZeroCross,
                      float envZeroCross, int lag, int nChan, float in[kSingleUnitInputs]);

/// The networks evaluated in float, hidden units in order; results in (-1, 1).
float evalSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]);
float evalMultiUnitNet(const multiUnitNet& net, const float* in, int nIn);
float evalTwoCandidateNet(const twoCandidateNet& net, float diff, float x1);

/// Lag-ratio class of two lags: 1 about 2, 2 about 3, 3 about 4, 5 or 6; 0 otherwise.
int lagRatioClass(int lagA, int lagB);

#endif
