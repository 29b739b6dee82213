/*
 * Trims each contour to the span between its first and last voiced frames and copies its lags and
 * masks into dense arrays in the signal's frame numbering.
 */
#include "estimation/estimation_result.h"

#include <algorithm>

namespace {

/// The frames [*first, *end) from the first to the last voiced frame of k; empty when none is.
void voicedFrames(const contour& k, int numFrame, int* first, int* end) {
  *first = numFrame;
  *end = 0;
  for (const frameSpan& run : k.storedRuns(numFrame))
    for (int j = run.first; j < run.end; ++j) {
      if (k.pitch[j] == 0) continue;
      *first = std::min(*first, j);
      *end = j + 1;
    }
}

}  // namespace

std::vector<resultContour> contoursOf(const voicedMask& estimation, int firstFrame) {
  const int nChan = estimation.nChan;
  std::vector<resultContour> out(estimation.numContour);
  for (int i = 0; i < estimation.numContour; ++i) {
    const contour& k = estimation.contours[i];
    int first = 0, end = 0;
    voicedFrames(k, estimation.numFrame, &first, &end);
    // A contour without a voiced frame keeps its default entry instead of being dropped, so out[i]
    // still corresponds to estimation.contours[i].
    if (end <= first) continue;
    resultContour& c = out[i];
    c.first = firstFrame + first;
    c.lags.assign(end - first, 0);
    c.masks.assign(static_cast<size_t>(end - first) * nChan, 0.0f);
    for (int j = first; j < end; ++j) {
      const int lag = k.pitch[j];
      c.lags[j - first] = lag;
      // Unvoiced gaps inside the span keep the row of zeros set by assign, and their stored masks
      // are not read.
      if (lag <= 0) continue;
      float* row = &c.masks[static_cast<size_t>(j - first) * nChan];
      for (int ch = 0; ch < nChan; ++ch) row[ch] = atMaskFilePrecision(k.masks[j][ch]);
    }
  }
  return out;
}
