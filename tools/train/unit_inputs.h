// The network inputs of the run-time unit probabilities, computed from the same features, so
// that the networks are trained on exactly what they see in harmex: the six single-unit inputs
// of a unit at a lag (the model's own computation) and the multi-unit neighbourhood along a
// contour. The networks themselves are evaluated with the model's evalSingleUnitNet,
// evalMultiUnitNet and evalTwoCandidateNet, and pairs classed with its lagRatioClass.
#ifndef HARMEX_TOOLS_TRAIN_UNIT_INPUTS_H
#define HARMEX_TOOLS_TRAIN_UNIT_INPUTS_H

#include <vector>

#include "features/feature.h"
#include "model/pitch.h"

/// The correlogram values one unit's inputs are made of.
struct unitFeatures {
  float acfLag, acf0;        ///< acf[c][lag], acf[c][0]
  float envAcfLag, envAcf0;  ///< envAcf[c][lag], envAcf[c][0]
  float acfZeroCross, envZeroCross;
};

unitFeatures unitFeaturesAt(const frameFeature& f, int chan, int lag);

/// The six single-unit inputs, in the order the nChan-channel networks take them (the
/// model's own computation).
void singleUnitInputs(const unitFeatures& u, int lag, int nChan, float in[kSingleUnitInputs]);

/// A contour for the multi-unit inputs: frames startFrame..endFrame, with prob(frame, chan)
/// the single-unit probability at the contour's lag in that frame and removed(frame, chan)
/// whether the unit's mask value closes it (isClosedUnit).
struct contourView {
  int startFrame, endFrame, numFrame, nChan;
  const float* prob;        ///< [frame * nChan + chan]; read only for frames in the contour
  const float* maskValues;  ///< [frame * nChan + chan] or null (no unit removed)
};

/// The multi-unit inputs of unit (frame, chan) along the contour, arranged frame by frame from
/// frame - 2 to frame + 2, by channel upward within a frame.
void multiUnitInputs(const contourView& k, int frame, int chan, float* in);

#endif
