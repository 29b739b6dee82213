// Small hand-made analysis objects for the joint-estimation tests: a contour store of a few
// frames whose unit probabilities are written directly (so no single-unit network runs) and
// whose multi-unit networks pass the sign of a unit's own probability at the contour's lag
// through to its mask value.
#ifndef HARMEX_TESTS_ESTIMATION_FIXTURE_H
#define HARMEX_TESTS_ESTIMATION_FIXTURE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "estimation/voiced_mask.h"

namespace estimationTest {

/// Probability of every unit at every lag unless a test sets it: supports no lag.
constexpr float kBackground = -0.5f;
/// Mask value of the units that a test puts into a contour's mask.
constexpr float kUnitValue = 0.5f;

/// A block of consecutive channels, the units of one source in one frame.
struct channels {
  int first;
  int count;
};
constexpr channels kBlockA{0, 16};
constexpr channels kBlockB{32, 16};

inline featurePara testParams(int nChan) {
  featurePara p;
  p.gtPara = gammaTonePara{50.0f, 8000.0f, nChan, 16000};
  p.envLowFreq = 50.0f;
  p.envHighFreq = 450.0f;
  p.envTransWidth = 20.0f;
  p.crossCorrThreshold = 0.945f;
  p.envCrossCorrThreshold = 0.945f;
  p.probThreshold = 0.5f;
  return p;
}

/// Index of the multi-unit input of the unit itself (current frame, centre channel).
inline int centreInput(int nChan) {
  const int w = multiUnitHalfWidth(nChan);
  return 2 * (2 * w + 1) + w;
}

/// An analysis object with numFrame frames and an empty store. Every probability at lags 0 to
/// 280 is kBackground; the single-unit and two-candidate networks are zero; each multi-unit
/// network returns tanh(tanh(p)) of the unit's own probability p at the contour's lag (0 for
/// a unit taken away from the contour).
inline std::unique_ptr<voicedMask> makeStore(int numFrame, int nChan = 64) {
  std::unique_ptr<voicedMask> vm(
      new voicedMask(testParams(nChan), analysisSettings{filterLengthRule::rounded, false, false}));
  vm->numFrame = numFrame;
  vm->newPitchPara();
  std::memset(vm->suNet, 0, sizeof vm->suNet);
  std::memset(vm->muNet, 0, sizeof vm->muNet);
  std::memset(vm->twoCFNet, 0, sizeof vm->twoCFNet);
  for (int c = 0; c < nChan; ++c) {
    vm->muNet[c].inWeight[centreInput(nChan)][0] = 1.0f;
    vm->muNet[c].outWeight[0] = 1.0f;
  }
  for (int f = 0; f < numFrame; ++f)
    for (int c = 0; c < nChan; ++c)
      for (int l = 0; l <= kMaxPitchLag; ++l)
        if (isStoredLag(l)) vm->prob(f, c, l) = kBackground;
  return vm;
}

/// A source of lag `lag` dominating the units of `block` in frame f: probability `peak` at
/// the lag, falling by `slope` per lag on either side, down to -0.9 (lags 40 to 280).
inline void setSource(voicedMask& vm, int f, channels block, int lag, float peak = 0.9f,
                      float slope = 0.01f) {
  for (int c = block.first; c < block.first + block.count; ++c)
    for (int l = kMinPitchLag; l <= kMaxPitchLag; ++l)
      vm.prob(f, c, l) = std::max(peak - slope * static_cast<float>(std::abs(l - lag)), -0.9f);
}

/// Probabilities of `block` in frame f that rise (or fall) steadily over lags 40 to 280 and
/// stay positive, so that a search returns the top (or bottom) of its range.
inline void setRamp(voicedMask& vm, int f, channels block, bool rising) {
  for (int c = block.first; c < block.first + block.count; ++c)
    for (int l = kMinPitchLag; l <= kMaxPitchLag; ++l) {
      const float step = 0.003f * static_cast<float>(l - kMinPitchLag);
      vm.prob(f, c, l) = rising ? 0.18f + step : 0.9f - step;
    }
}

inline void clearMask(float* m) {
  for (int c = 0; c < kMaxChannel; ++c) m[c] = 0.0f;
}

inline void setUnits(float* m, channels block, float value = kUnitValue) {
  for (int c = block.first; c < block.first + block.count; ++c) m[c] = value;
}

inline int activeUnits(const float* m, int nChan) {
  int n = 0;
  for (int c = 0; c < nChan; ++c)
    if (m[c] > 0.0f) ++n;
  return n;
}

/// Writes contour k over frames start..start+lags.size()-1 with the given lags and the units
/// of `block` in every mask; sets its recorded range to these frames.
inline void placeContour(voicedMask& vm, int k, int start, const std::vector<int>& lags,
                         channels block = kBlockA) {
  vm.ensureContourRecords(k + 1);
  contour& rec = vm.contours[k];
  for (size_t i = 0; i < lags.size(); ++i) {
    const int f = start + static_cast<int>(i);
    rec.pitch.at(f) = lags[i];
    clearMask(rec.masks.row(f));
    setUnits(rec.masks.row(f), block);
  }
  rec.startFrame = start;
  rec.endFrame = start + static_cast<int>(lags.size()) - 1;
}

inline std::vector<int> repeatLag(int lag, int frames) { return std::vector<int>(frames, lag); }

/// The lags of contour k over all frames.
inline std::vector<int> trackOf(const voicedMask& vm, int k) {
  const contour& rec = vm.contours[k];
  std::vector<int> track(vm.numFrame);
  for (int f = 0; f < vm.numFrame; ++f) track[f] = rec.pitch[f];
  return track;
}

/// A track of numFrame lags that are 0 except `lags` from frame `start` on.
inline std::vector<int> trackWith(int numFrame, int start, const std::vector<int>& lags) {
  std::vector<int> t(numFrame, 0);
  std::copy(lags.begin(), lags.end(), t.begin() + start);
  return t;
}

/// Per-frame masks for candidate tracks, zero unless set.
inline std::unique_ptr<mask[]> makeMasks(int numFrame) {
  return std::unique_ptr<mask[]>(new mask[numFrame]());
}

/// A zero-filled feature store (as the feature layer allocates it) for the frame count.
inline void allocateFeatures(voicedMask& vm) {
  vm.featureData = static_cast<frameFeature*>(std::calloc(vm.numFrame, sizeof(frameFeature)));
  vm.featureFrames = vm.numFrame;
  vm.crossData.assign(static_cast<size_t>(vm.numFrame), frameCross{});
  vm.featAllocated = 1;
}

}  // namespace estimationTest

#endif
