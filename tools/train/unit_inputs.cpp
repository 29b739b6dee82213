/*
 * Gathers one unit's correlogram values and hands them to the singleUnitInputs overload that takes
 * them separately, and lays out a five-frame window of unit probabilities around a contour unit.
 * The window is zeroed, then filled from the centre row outwards.
 */
#include "unit_inputs.h"

unitFeatures unitFeaturesAt(const frameFeature& f, int chan, int lag) {
  return {f.acf[chan][lag],  f.acf[chan][0],       f.envAcf[chan][lag],
          f.envAcf[chan][0], f.acfZeroCross[chan], f.envZeroCross[chan]};
}

void singleUnitInputs(const unitFeatures& u, int lag, int nChan, float in[kSingleUnitInputs]) {
  singleUnitInputs(u.acfLag, u.acf0, u.envAcfLag, u.envAcf0, u.acfZeroCross, u.envZeroCross, lag,
                   nChan, in);
}

namespace {

bool removed(const contourView& k, int frame, int chan) {
  return k.maskValues != nullptr && isClosedUnit(k.maskValues[frame * k.nChan + chan]);
}

/// One earlier (step -1) or later (step +1) frame row of the neighbourhood; beyond the
/// contour's end the row repeats the row next to it towards the centre frame.
void fillOuterRow(const contourView& k, int frame, int chan, int fr, int step, float* in) {
  const int w = multiUnitHalfWidth(k.nChan);
  const int width = 2 * w + 1;
  // With fr = frame - 1 and step = -1, row is in + width and inner is in + 2 * width, the centre
  // row.
  float* row = in + width * (fr - frame + 2);
  const float* inner = row - step * width;
  for (int d = -w; d <= w; ++d) {
    const int c = chan + d;
    // Skipped cells keep the caller's zero, so the recording's edge wins over repeating the inner
    // row.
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
  // The centre frame is not range-checked, so it must lie within 0..numFrame - 1.
  float* centre = in + 2 * width;
  for (int d = -w; d <= w; ++d) {
    const int c = chan + d;
    if (c >= 0 && c < k.nChan && !removed(k, frame, c)) centre[d + w] = k.prob[frame * k.nChan + c];
  }
  // Nearer rows go first, because the farther ones may copy them.
  fillOuterRow(k, frame, chan, frame - 1, -1, in);
  fillOuterRow(k, frame, chan, frame - 2, -1, in);
  fillOuterRow(k, frame, chan, frame + 1, 1, in);
  fillOuterRow(k, frame, chan, frame + 2, 1, in);
}
