/*
 * Supplies parameter records and attaches hand-filled frame storage to an analysis object, so that
 * tests can run later stages without a signal.
 */
#include "support/model_fixture.h"

#include <cstddef>

namespace hxtest {

featurePara harmexParams(int nChan) {
  const float threshold = nChan == 64 ? 0.945f : 0.985f;
  featurePara p;
  p.gtPara = gammaTonePara{50.0f, 8000.0f, nChan, 16000};
  p.envLowFreq = 50.0f;
  p.envHighFreq = 450.0f;
  p.envTransWidth = 20.0f;
  p.crossCorrThreshold = threshold;
  p.envCrossCorrThreshold = threshold;
  p.probThreshold = 0.5f;
  return p;
}

analysisSettings withoutNetworks() {
  return analysisSettings{filterLengthRule::rounded, false, false};
}

// frames_ is sized before its address is handed to target and is not resized afterwards, which
// keeps featureData valid.
featureStore::featureStore(feature& target, int numFrame) : frames_(numFrame) {
  target.numFrame = numFrame;
  target.maxLag = 240;
  target.frameLen = 320;
  target.featureData = frames_.data();
  target.featureFrames = numFrame;
  target.crossData.assign(static_cast<std::size_t>(numFrame), frameCross{});
}

}  // namespace hxtest
