// The result of an analysis, as harmex writes it and every reader takes it back: per contour
// the lags and masks of its own frame range only, so that memory follows what the contours
// hold rather than contours x frames x channels. Dense views are built only where a caller
// asks for one.
#ifndef HARMEX_IO_RESULT_H
#define HARMEX_IO_RESULT_H

#include <cstddef>
#include <vector>

/// One pitch contour over its frame range [first, end()).
struct resultContour {
  int first = 0;  ///< frame of lags[0], in the frame numbering of the whole signal
  /// lags[j - first]: lag at frame j in samples, 0 where the contour has no pitch.
  std::vector<int> lags;
  /// masks[(j - first) * nChan + c]: mask value at frame j, channel c, as the mask file holds
  /// it (4 decimals); 0 where the contour has no pitch. Empty when only the lags are kept.
  std::vector<float> masks;

  int end() const { return first + static_cast<int>(lags.size()); }
  bool covers(int frame) const { return frame >= first && frame < end(); }
  /// Lag at frame (any frame of the signal), 0 outside the range.
  int lagAt(int frame) const { return covers(frame) ? lags[frame - first] : 0; }
  /// The nChan mask values at a frame inside the range.
  const float* maskAt(int frame, int nChan) const {
    return masks.data() + static_cast<size_t>(frame - first) * nChan;
  }
  int voicedFrames() const;
  bool operator==(const resultContour& o) const {
    return first == o.first && lags == o.lags && masks == o.masks;
  }
};

struct harmexResult {
  int nChan = 0;
  int numFrame = 0;  ///< 10-ms frames of the signal; frame j is centred at (j + 1) * 10 ms
  std::vector<resultContour> contours;

  int numContour() const { return static_cast<int>(contours.size()); }
  /// Lag of contour i at frame j in samples, 0 where it has no pitch.
  int lag(int i, int j) const { return contours[i].lagAt(j); }
  /// Mask value of contour i at frame j, channel c; 0 outside its range.
  float mask(int i, int j, int c) const {
    const resultContour& k = contours[i];
    return k.covers(j) ? k.maskAt(j, nChan)[c] : 0.0f;
  }
  /// Dense view: the lags of contour i at every frame of the signal.
  std::vector<int> denseLags(int i) const;
};

/// The frames of a result in increasing order, with at each the contours whose range covers
/// it, in increasing contour order: what per-frame passes over the contours visit, at a cost
/// that follows the contours' lengths rather than contours x frames.
class frameSweep {
 public:
  explicit frameSweep(const harmexResult& result);
  /// The contours covering frame j; j must not decrease from one call to the next.
  const std::vector<int>& at(int j);

 private:
  const harmexResult& result_;
  std::vector<int> byFirst_;  ///< contour indices in order of their first frame
  size_t next_ = 0;           ///< first entry of byFirst_ not yet active
  std::vector<int> active_;
};

/// The mask file holds each value as printf's "%6.4f" writes it.
constexpr int kMaskDecimals = 4;
constexpr int kMaskWidth = 6;

/// A mask value as the mask file gives it back when read (strtof of its "%6.4f" text), bit
/// for bit, without formatting text.
float atMaskFilePrecision(float value);

#endif
