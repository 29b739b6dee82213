// Pitch from a mask: the lag whose unit probabilities the mask's active units support best,
// by count above the threshold (ML2) or by mean probability with the two-candidate networks
// deciding between near peaks (MAP).
#include <algorithm>
#include <cstdint>

#include "model/pitch.h"

namespace {

/// Score arrays of the pitch searches are indexed directly by lag.
constexpr int kScoreCapacity = 664;

}  // namespace

int pitchMask::scoreMaskedUnits(int frame, const float* mask, int lo, int hi, float* score,
                                unitContribution contribution, float threshold) {
  if (probabilitiesComplete)
    return scoreMaskedRows(&prob(frame, 0, lo), probSlots(), mask, nChan, hi - lo + 1, contribution,
                           threshold, score + lo);
  for (int l = lo; l <= hi; ++l) score[l] = 0.0f;
  int n = 0;
  for (int c = 0; c < nChan; ++c) {
    if (!(mask[c] > 0.0f)) continue;
    ++n;
    for (int l = lo; l <= hi; ++l)
      score[l] = score[l] + contributionOf(contribution, threshold, unitProbOnDemand(frame, c, l));
  }
  return n;
}

int pitchMask::maskToPitchML2(int frame, const float* mask, int lo, int hi) {
  float score[kScoreCapacity];
  // The score only ever holds whole counts from +0, so adding 0 to it changes nothing.
  const int n =
      scoreMaskedUnits(frame, mask, lo, hi, score, unitContribution::countAbove, probThreshold);
  if (n == 0) return 0;
  int best = lo;
  float max = score[lo];
  for (int l = lo + 1; l <= hi; ++l) {
    if (score[l] > max) {
      max = score[l];
      best = l;
    }
  }
  return best;
}

// The best mean probability over lo..hi-1, then local peaks within 0.1 of it challenge the
// best through the two-candidate comparison. score[lo] and score[hi] stay unnormalised sums,
// so they are the neighbours that the peaks at lo+1 and hi-1 must exceed.
// With every probability computed the result depends only on the frame, the set of active
// channels and the lags, so repeated searches (a contour's frames in pass after pass) are
// answered from the frame's memo.
int pitchMask::maskToPitchMAP(int frame, const float* mask, int lo, int hi) {
  if (std::none_of(mask, mask + nChan, [](float v) { return v > 0.0f; })) return 0;
  if (!probabilitiesComplete || searchMemo.size() != static_cast<size_t>(numFrame))
    return searchMaskMAP(frame, mask, lo, hi);
  searchKey key{};
  key.lo = lo;
  key.hi = hi;
  for (int c = 0; c < nChan; ++c)
    if (mask[c] > 0.0f) key.active[c / 64] |= std::uint64_t{1} << (c % 64);
  frameSearches& memo = searchMemo[frame];
  for (const searchResult& r : memo.results)
    if (r.key == key) return r.lag;
  const int lag = searchMaskMAP(frame, mask, lo, hi);
  memo.results[memo.next] = {key, lag};
  memo.next = (memo.next + 1) % kSearchMemoWays;
  return lag;
}

int pitchMask::searchMaskMAP(int frame, const float* mask, int lo, int hi) {
  float score[kScoreCapacity];
  const int n = scoreMaskedUnits(frame, mask, lo, hi, score, unitContribution::probability, 0.0f);
  if (n == 0) return 0;

  float max = score[lo] / n;
  int best = lo;
  for (int l = lo + 1; l <= hi - 1; ++l) {
    score[l] = score[l] / n;
    if (score[l] > max) {
      max = score[l];
      best = l;
    }
  }

  for (int l = lo + 1; l <= hi - 1; ++l) {
    const bool challenger = score[l] > score[l - 1] && score[l] > score[l + 1] &&
                            static_cast<double>(score[l]) > static_cast<double>(max) - 0.1;
    if (!challenger) continue;
    if (l > best) {
      if (compareTwoCandidateMAP(frame, mask, best, l) > 0.0f) best = l;
    } else if (l < best) {
      if (compareTwoCandidateMAP(frame, mask, l, best) < 0.0f) best = l;
    }
  }
  return best;
}

// Near-integer lag ratios go to the class's network on the mean difference of the
// probabilities; other pairs are decided by the summed difference, signed so that a positive
// result favours the larger lag.
float pitchMask::compareTwoCandidateMAP(int frame, const float* mask, int lagA, int lagB) {
  const int lo = lagA < lagB ? lagA : lagB;
  const int hi = lagA < lagB ? lagB : lagA;
  float diff = 0.0f;
  const float x1 = static_cast<float>(lo) / 300.0f;
  float count = 0.0f;
  for (int c = 0; c < nChan; ++c) {
    if (!(mask[c] > 0.0f)) continue;
    count = count + 1.0f;
    const float pLo = unitProbAt(frame, c, lo);
    const float pHi = unitProbAt(frame, c, hi);
    diff = diff + (pLo - pHi);
  }

  const int ratioClass = lagRatioClass(lo, hi);
  if (ratioClass == 0) return -diff;
  if (count > 0.0f) diff = diff / count;
  return evalTwoCandidateNet(twoCFNet[ratioClass], diff, x1);
}
