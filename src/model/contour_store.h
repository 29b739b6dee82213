// The records of the contour store: per contour its frame range, its lag per frame (0: no
// pitch), the lags before its latest re-estimation, its reliable flags and its mask rows, all in
// paged windows (model/frame_window.h). Lags are pitch periods in samples at the analysis
// sampling rate.
#ifndef HARMEX_MODEL_CONTOUR_STORE_H
#define HARMEX_MODEL_CONTOUR_STORE_H

#include <vector>

#include "common/capacity.h"
#include "model/frame_window.h"

/// One frame's mask: a unit is in the mask when its value is greater than 0.
typedef float mask[kMaxChannel];

/// Mask values below this close a unit: the multi-unit networks read nothing of it (the others
/// are open), and the estimation leaves it out.
constexpr double kClosedMaskLimit = -0.99;
/// Whether a mask value closes its unit (compared in double).
inline bool isClosedUnit(float maskValue) {
  return static_cast<double>(maskValue) < kClosedMaskLimit;
}

struct maskRow {
  mask v;
};

/// The mask rows of one contour record by frame; frames outside the window read as zero rows.
class maskRows {
 public:
  const float* operator[](int frame) const { return rows_[frame].v; }
  /// The row of frame for writing; the window grows to include it.
  float* row(int frame) { return rows_.at(frame).v; }
  /// Sets the first nChan values of the frame's row to 0 (nothing to do outside the window).
  void clearRow(int frame, int nChan) {
    if (!rows_.inside(frame)) return;
    float* r = row(frame);
    for (int c = 0; c < nChan; ++c) r[c] = 0.0f;
  }
  const frameWindow<maskRow>& pages() const { return rows_; }
  frameWindow<maskRow>& pages() { return rows_; }
  void release() { rows_.release(); }

 private:
  frameWindow<maskRow> rows_;
};

/// Frames [first, end); empty when end <= first.
struct frameSpan {
  int first;
  int end;
};

struct contour {
  int startFrame = 0;
  int endFrame = 0;            ///< inclusive
  frameWindow<int> pitch;      ///< lag per frame; 0 = no pitch
  frameWindow<int> prevPitch;  ///< lags before the latest re-estimation
  frameWindow<int> reliable;   ///< flags; frame i at index i + 1
  maskRows masks;
  /// Runs of frames, in order and clipped to [0, numFrame), outside which every value of the
  /// record reads 0: the frames a loop over the whole signal has to visit.
  std::vector<frameSpan> storedRuns(int numFrame) const;
  /// Empties every window.
  void release();
  /// Frees the pages of frames first..end-1 that hold only zeros.
  void releaseZeroPages(int first, int end);
};

#endif
