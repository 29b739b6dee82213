/*
 * Turns contours stored over their own frame ranges into dense or per-frame views; the sweep sorts
 * contour indices by first frame once, then carries its active set from call to call.
 */
#include "io/result.h"

#include <algorithm>

#include "io/fixed_text.h"

int resultContour::voicedFrames() const {
  return static_cast<int>(std::count_if(lags.begin(), lags.end(), [](int l) { return l > 0; }));
}

std::vector<int> harmexResult::denseLags(int i) const {
  std::vector<int> dense(static_cast<size_t>(numFrame), 0);
  const resultContour& k = contours[i];
  const int end = std::min(k.end(), numFrame);
  // Clamps to the signal: with first 3 and 4 lags, numFrame 5 fills only frames 3 and 4.
  for (int j = std::max(k.first, 0); j < end; ++j) dense[j] = k.lags[j - k.first];
  return dense;
}

frameSweep::frameSweep(const harmexResult& result) : result_(result) {
  for (int i = 0; i < result.numContour(); ++i)
    if (!result.contours[i].lags.empty()) byFirst_.push_back(i);
  std::stable_sort(byFirst_.begin(), byFirst_.end(), [&](int a, int b) {
    return result.contours[a].first < result.contours[b].first;
  });
}

// The returned reference is to the sweep's own list, so the next call changes it.
const std::vector<int>& frameSweep::at(int j) {
  active_.erase(std::remove_if(active_.begin(), active_.end(),
                               [&](int i) { return result_.contours[i].end() <= j; }),
                active_.end());
  for (; next_ < byFirst_.size() && result_.contours[byFirst_[next_]].first <= j; ++next_) {
    const int i = byFirst_[next_];
    // When j jumps ahead, a contour may start and end between two calls.
    if (result_.contours[i].end() <= j) continue;
    active_.insert(std::lower_bound(active_.begin(), active_.end(), i), i);
  }
  return active_;
}

float atMaskFilePrecision(float value) { return fixedRoundTrip(value, kMaskDecimals); }
