/*
 * Computes two hidden sums per channel with one vector lane per channel, so neighbouring channels
 * are evaluated together. load turns the per-channel network records into arrays ordered by input,
 * then channel; hiddenSums passes those arrays to the HiddenSums build chosen for the running
 * processor, which covers the channels in tiles of hiddenTile. load has to come before hiddenSums,
 * and because whole vectors are read and written, gates and results need room for padded_
 * channels, not just the real ones.
 */
#include "model/multiUnitLayer.h"

#include "model/pitch.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "model/multiUnitLayer.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

/// K vectors of channels from ch on. Multiplies and adds stay separate (no fused
/// multiply-add), so that every lane rounds as the scalar sums do.
template <int K, class D>
HWY_INLINE void hiddenTile(D d, int ch, int padded, int halfWidth, const float* w0, const float* w1,
                           const float* b0, const float* b1, const multiUnitLayer::inputRow* rows,
                           float* h0, float* h1) {
  using V = hn::Vec<D>;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const V zero = hn::Zero(d);
  V a0[K], a1[K];
  for (int k = 0; k < K; ++k) {
    a0[k] = hn::LoadU(d, b0 + ch + k * lanes);
    a1[k] = hn::LoadU(d, b1 + ch + k * lanes);
  }
  // Counts inputs across all rows and is not reset per row: with halfWidth 8 a row takes 17
  // weights, so row 2 at j = 3 uses input 2 * 17 + 3 = 37.
  int i = 0;
  for (int r = 0; r < kMultiUnitRows; ++r) {
    hn::Mask<D> open[K];
    for (int k = 0; k < K; ++k) open[k] = hn::Ne(hn::LoadU(d, rows[r].gate + ch + k * lanes), zero);
    for (int j = 0; j <= 2 * halfWidth; ++j, ++i) {
      const float* row = (j < halfWidth ? rows[r].lower : rows[r].upper) + ch;
      const float* wi0 = w0 + static_cast<size_t>(i) * padded + ch;
      const float* wi1 = w1 + static_cast<size_t>(i) * padded + ch;
      for (int k = 0; k < K; ++k) {
        // A closed lane adds a zero product instead of being skipped, so lanes with different
        // gates stay on the same input and weight.
        const V in = hn::IfThenElseZero(open[k], hn::LoadU(d, row + j + k * lanes));
        a0[k] = hn::Add(a0[k], hn::Mul(in, hn::LoadU(d, wi0 + k * lanes)));
        a1[k] = hn::Add(a1[k], hn::Mul(in, hn::LoadU(d, wi1 + k * lanes)));
      }
    }
  }
  for (int k = 0; k < K; ++k) {
    hn::StoreU(a0[k], d, h0 + ch + k * lanes);
    hn::StoreU(a1[k], d, h1 + ch + k * lanes);
  }
}

void HiddenSums(int padded, int halfWidth, const float* w0, const float* w1, const float* b0,
                const float* b1, const multiUnitLayer::inputRow* rows, float* h0, float* h1) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  constexpr int kTile = 4;
  int ch = 0;
  for (; ch + kTile * lanes <= padded; ch += kTile * lanes)
    hiddenTile<kTile>(d, ch, padded, halfWidth, w0, w1, b0, b1, rows, h0, h1);
  // Takes the vectors that do not fill a tile: 112 padded channels with 8 lanes are three tiles of
  // 32 and two single vectors. The lane count must divide padded, or the last store would run past
  // it.
  for (; ch < padded; ch += lanes)
    hiddenTile<1>(d, ch, padded, halfWidth, w0, w1, b0, b1, rows, h0, h1);
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
// Builds the table of per-instruction-set versions; HWY_ONCE keeps it and the member functions to
// one of the repeated passes, since a second definition would not link.
HWY_EXPORT(HiddenSums);
}  // namespace harmex

void multiUnitLayer::load(const multiUnitNet* nets, int nChan) {
  nChan_ = nChan;
  padded_ = (nChan + kMultiUnitLanes - 1) / kMultiUnitLanes * kMultiUnitLanes;
  halfWidth_ = multiUnitHalfWidth(nChan);
  const int nIn = multiUnitInputCount(nChan);
  weight0_.assign(static_cast<size_t>(nIn) * padded_, 0.0f);
  weight1_.assign(static_cast<size_t>(nIn) * padded_, 0.0f);
  bias0_.assign(padded_, 0.0f);
  bias1_.assign(padded_, 0.0f);
  outWeight0_.assign(padded_, 0.0f);
  outWeight1_.assign(padded_, 0.0f);
  outBias_.assign(padded_, 0.0f);
  for (int ch = 0; ch < nChan; ++ch) {
    for (int i = 0; i < nIn; ++i) {
      // Channels become adjacent for a given input, which lets one load fetch that input's weights
      // for a whole vector of channels.
      weight0_[static_cast<size_t>(i) * padded_ + ch] = nets[ch].inWeight[i][0];
      weight1_[static_cast<size_t>(i) * padded_ + ch] = nets[ch].inWeight[i][1];
    }
    bias0_[ch] = nets[ch].hidBias[0];
    bias1_[ch] = nets[ch].hidBias[1];
    outWeight0_[ch] = nets[ch].outWeight[0];
    outWeight1_[ch] = nets[ch].outWeight[1];
    outBias_[ch] = nets[ch].outBias;
  }
}

void multiUnitLayer::hiddenSums(const inputRow rows[kMultiUnitRows], float* h0, float* h1) const {
  HWY_DYNAMIC_DISPATCH(harmex::HiddenSums)
  (padded_, halfWidth_, weight0_.data(), weight1_.data(), bias0_.data(), bias1_.data(), rows, h0,
   h1);
}
#endif
