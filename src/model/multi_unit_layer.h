// The hidden layer of the multi-unit networks of all channels at once: the weights are laid
// out per input and channel, so that one frame's hidden sums of every channel are computed
// with one vector lane per channel. Each lane sums its inputs in input order with separate
// multiplies and adds, so a channel's sums equal those of the unit-by-unit evaluations
// (evalMultiUnitNet, fastMultiUnitNet) bit for bit, on every instruction set.
#ifndef HARMEX_MODEL_MULTIUNITLAYER_H
#define HARMEX_MODEL_MULTIUNITLAYER_H

#include <vector>

#include "common/capacity.h"

struct multiUnitNet;

/// Frames a multi-unit network reads: the unit's own frame and two on either side.
constexpr int kMultiUnitRows = 5;
/// Channels of the widest vector: channel arrays are padded to a multiple of it.
constexpr int kMultiUnitLanes = 16;
/// The widest neighbourhood on either side of a channel (128 channels).
constexpr int kMaxMultiUnitHalfWidth = 8;
/// Floats of one padded input row: halfWidth zeros, the channels, zeros up to the padded
/// channel count and another halfWidth zeros.
constexpr int kMultiUnitRowFloats = kMaxChannel + kMultiUnitLanes + 2 * kMaxMultiUnitHalfWidth;

class multiUnitLayer {
 public:
  /// Lays out the networks of channels 0..nChan-1.
  void load(const multiUnitNet* nets, int nChan);
  /// Forgets the networks: load is needed before the next use.
  void clear() { nChan_ = 0; }
  bool loaded() const { return nChan_ > 0; }
  /// The channel count rounded up to whole vectors of kMultiUnitLanes.
  int paddedChannels() const { return padded_; }

  /// One input row of every channel: the unit values of one frame, channel c at
  /// lower[c + halfWidth] for the channels below a lane's own and at upper[c + halfWidth] for
  /// the others (zero outside the channels, kMultiUnitRowFloats floats each); gate[ch] is
  /// non-zero where the row enters the inputs of channel ch (paddedChannels() floats).
  struct inputRow {
    const float* lower;
    const float* upper;
    const float* gate;
  };
  /// The hidden sums of every channel ch < paddedChannels() of `frames` frames: those of
  /// frame q at h0[q * paddedChannels() + ch] and h1[...], on its rows (frames f - 2 .. f + 2)
  /// rows[q * kMultiUnitRows] .. rows[q * kMultiUnitRows + 4]. Lanes beyond nChan are
  /// meaningless.
  void hiddenSums(const inputRow* rows, int frames, float* h0, float* h1) const;

  /// The outputs of every channel ch < paddedChannels() from their hidden sums, with the fast
  /// path's sigmoid (fastSigmoid of model/fast_net.h, the same operations lane by lane).
  void fastOutputs(const float* h0, const float* h1, float* out) const;

 private:
  int nChan_ = 0;
  int padded_ = 0;
  int halfWidth_ = 0;
  std::vector<float> weight0_, weight1_;                  ///< [input][padded channel]
  std::vector<float> bias0_, bias1_;                      ///< [padded channel]
  std::vector<float> outWeight0_, outWeight1_, outBias_;  ///< [padded channel]
};

#endif
