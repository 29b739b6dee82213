// Analysis objects for model and estimation tests: the harmex parameter records, and a
// zero-filled feature store that a test fills by hand instead of computing it from a signal.
#ifndef HARMEX_TESTS_SUPPORT_MODEL_FIXTURE_H
#define HARMEX_TESTS_SUPPORT_MODEL_FIXTURE_H

#include <vector>

#include "features/feature.h"

namespace hxtest {

/// The analysis parameters harmex uses for 64 or 128 channels at 16000 Hz.
featurePara harmexParams(int nChan);

/// harmex's settings without loading networks (tests set the weights themselves).
analysisSettings withoutNetworks();

/// numFrame zero-filled frames attached to target as its featureData, with numFrame, maxLag
/// (240) and frameLen (320) set as at 16000 Hz. The store stays owned here (target's
/// featAllocated remains 0, so target never frees it) and must outlive every use of target's
/// features.
class featureStore {
 public:
  featureStore(feature& target, int numFrame);
  frameFeature& operator[](int frame) { return frames_[frame]; }

 private:
  std::vector<frameFeature> frames_;
};

}  // namespace hxtest

#endif
