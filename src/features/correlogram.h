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
#include "features/row-kernels.h"

/// Frames of one signal.
struct frameGeometry {
  int frameLen;   ///< window length, samples (20 ms)
  int maxLag;     ///< lags 0 .. maxLag - 1 are computed (15 ms)
  int fftOrder;   ///< log2 of the exact path's transform length, >= log2(frameLen + maxLag)
  int numSample;  ///< signal length; samples outside 0 .. numSample - 1 read as 0
};

/// Work space of one thread; also remembers the last frame's newer half for the fast path.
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
};

/// Row of frame `frame` (window ending at sample (frame + 2) frameLen / 2 - 1) into
/// row[0 .. maxLag - 1], by the exact path's order of operations.
void exactCorrelogramRow(const float* signal, const frameGeometry& g, int frame,
                         correlogramScratch& s, float* row);

/// The same row by the fast path. Fastest when called for consecutive frames of one signal.
void fastCorrelogramRow(const float* signal, const frameGeometry& g, int frame,
                        correlogramScratch& s, float* row);

/// The row by the exact path or the fast one.
void correlogramRow(bool exact, const float* signal, const frameGeometry& g, int frame,
                    correlogramScratch& s, float* row);

#endif
