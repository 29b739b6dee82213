// Rows of the correlogram: the normalised autocorrelation of one 20-ms window of a signal
// (a channel's response or envelope) against the signal up to maxLag - 1 samples earlier,
//   row[l] = (sum_i s[i] s[i + l] / frameLen) / (sqrt(e(0) e(l) + 1e-5 e(0)) / e(0)),
// with s the segment time-reversed from the window's last sample and e(l) the mean square of
// the window shifted l samples back. Two ways to compute it:
//   exact: three radix-2 FFTs in the straightforward order of operations (bit-identical to
//          the plain computation);
//   fast:  the lagged products summed directly with SIMD; consecutive frames share the half
//          window they overlap in, so each frame sums only its newer half.
#ifndef HARMEX_FEATURES_CORRELOGRAM_H
#define HARMEX_FEATURES_CORRELOGRAM_H

#include "common/capacity.h"
#include "features/row_kernels.h"

/// Frames of one signal.
struct frameGeometry {
  int frameLen;   ///< window length, samples (20 ms)
  int maxLag;     ///< lags 0 .. maxLag - 1 are computed (15 ms)
  int fftOrder;   ///< log2 of the exact path's transform length, >= log2(frameLen + maxLag)
  int numSample;  ///< signal length; samples outside 0 .. numSample - 1 read as 0
};

/// Frames whose lag energies the fast path computes together.
constexpr int kEnergyFrames = 8;
/// Samples those frames' lag energies read at most: frames advance by half a window, and a
/// window (20 ms) is 4/3 of the lags (15 ms), which the rows bound.
constexpr int kMaxWindow = kFeatureLagCapacity * 4 / 3 + 1;
constexpr int kEnergySamples =
    (kEnergyFrames - 1) * (kMaxWindow / 2) + kFeatureLagCapacity + kMaxWindow;

/// Work space of one thread; also remembers, for the fast path, the last frame's newer half
/// and the lag energies of the frames after it.
struct correlogramScratch {
  float segment[kMaxFftPoints + kLagProductSlack];
  float im[kMaxFftPoints];
  float winRe[kMaxFftPoints];
  float winIm[kMaxFftPoints];
  float lagEnergy[kMaxLagCapacity];
  /// Lagged-product sums of the two half windows; halves[newerHalf] is the newer one of
  /// frame lastFrame of lastSignal.
  float halves[2][kMaxLagCapacity + kLagProductSlack];
  int newerHalf = 0;
  const float* lastSignal = nullptr;
  int lastFrame = -1;
  /// Lag energies of frames energyFirst .. energyFirst + energyFrames - 1 of energySignal
  /// (the fast path computes several frames' at once).
  float energies[kEnergyFrames][kFeatureLagCapacity];
  float squares[kEnergySamples];
  float changes[kEnergySamples];
  const float* energySignal = nullptr;
  int energyFirst = 0;
  int energyFrames = 0;

  /// Forgets what the fast path remembers of a signal: for a buffer whose samples change.
  void forgetSignal() {
    lastSignal = nullptr;
    lastFrame = -1;
    energySignal = nullptr;
    energyFrames = 0;
  }
};

/// Row of frame `frame` (window ending at sample (frame + 2) frameLen / 2 - 1) into
/// row[0 .. maxLag - 1], by the exact path's order of operations.
void exactCorrelogramRow(const float* signal, const frameGeometry& g, int frame,
                         correlogramScratch& s, float* row);

/// The same row by the fast path. Fastest when called for consecutive frames of one signal;
/// what it remembers of a signal in s assumes that the signal's samples stay the same.
void fastCorrelogramRow(const float* signal, const frameGeometry& g, int frame,
                        correlogramScratch& s, float* row);

/// The row by the exact path or the fast one.
void correlogramRow(bool exact, const float* signal, const frameGeometry& g, int frame,
                    correlogramScratch& s, float* row);

#endif
