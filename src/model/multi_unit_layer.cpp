/*
 * Evaluates small two-hidden-unit networks for all channels at once, one channel per vector lane
 * and up to four frames per pass. load rearranges the network records by input and channel;
 * hiddenSums then fills h0 and h1 for a batch of frames, and fastOutputs turns the sums of a
 * single frame into outputs, so a caller steps through the batch by paddedChannels() floats. Both
 * go through run-time dispatch to kernels built for each instruction set. The kernels work on
 * padded_ channels throughout, and the lanes past the real channels run on zero weights and
 * biases.
 */
#include "model/multi_unit_layer.h"

#include "model/networks.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each instruction set, so it has to name this very
// file; HWY_NAMESPACE changes with every pass and keeps the kernels apart.
#define HWY_TARGET_INCLUDE "model/multi_unit_layer.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

/// K vectors of channels from ch on, for F frames at once (rows[q]: the rows of frame q), each
/// weight loaded once for all F. Multiplies and adds stay separate (no fused multiply-add), so
/// that every lane rounds as the scalar sums do.
template <int K, int F, class D>
HWY_INLINE void hiddenTile(D d, int ch, int padded, int halfWidth, const float* w0, const float* w1,
                           const float* b0, const float* b1, const multiUnitLayer::inputRow* rows,
                           float* h0, float* h1) {
  using V = hn::Vec<D>;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const V zero = hn::Zero(d);
  // Running sums per frame and vector, started from the biases. The main shapes <1, 4>, <2, 2> and
  // <4, 1> each keep 2 * F * K = 8 of them.
  V a0[F][K], a1[F][K];
  for (int q = 0; q < F; ++q)
    for (int k = 0; k < K; ++k) {
      a0[q][k] = hn::LoadU(d, b0 + ch + k * lanes);
      a1[q][k] = hn::LoadU(d, b1 + ch + k * lanes);
    }
  // Runs on through all five rows, in step with the input order of the weights; for halfWidth 8 it
  // ends at 5 * 17 = 85, and load must have laid out at least that many inputs.
  int i = 0;
  for (int r = 0; r < kMultiUnitRows; ++r) {
    // The gates do not depend on j, so each row's masks are made once and reused for all its
    // inputs.
    hn::Mask<D> open[F][K];
    for (int q = 0; q < F; ++q)
      for (int k = 0; k < K; ++k)
        open[q][k] = hn::Ne(hn::LoadU(d, rows[q * kMultiUnitRows + r].gate + ch + k * lanes), zero);
    for (int j = 0; j <= 2 * halfWidth; ++j, ++i) {
      const float* wi0 = w0 + static_cast<size_t>(i) * padded + ch;
      const float* wi1 = w1 + static_cast<size_t>(i) * padded + ch;
      V weight0[K], weight1[K];
      for (int k = 0; k < K; ++k) {
        weight0[k] = hn::LoadU(d, wi0 + k * lanes);
        weight1[k] = hn::LoadU(d, wi1 + k * lanes);
      }
      for (int q = 0; q < F; ++q) {
        const multiUnitLayer::inputRow& row = rows[q * kMultiUnitRows + r];
        // Lane ch reads channel ch + j - halfWidth. With halfWidth 8, j = 0 to 7 are the eight
        // channels below it, taken from lower; j = 8 is the channel itself and, like those above,
        // comes from upper.
        const float* values = (j < halfWidth ? row.lower : row.upper) + ch + j;
        for (int k = 0; k < K; ++k) {
          const V in = hn::IfThenElseZero(open[q][k], hn::LoadU(d, values + k * lanes));
          a0[q][k] = hn::Add(a0[q][k], hn::Mul(in, weight0[k]));
          a1[q][k] = hn::Add(a1[q][k], hn::Mul(in, weight1[k]));
        }
      }
    }
  }
  for (int q = 0; q < F; ++q)
    for (int k = 0; k < K; ++k) {
      // Frames lie padded floats apart in the results, whatever the real channel count is.
      hn::StoreU(a0[q][k], d, h0 + static_cast<size_t>(q) * padded + ch + k * lanes);
      hn::StoreU(a1[q][k], d, h1 + static_cast<size_t>(q) * padded + ch + k * lanes);
    }
}

/// All channels of F frames, K vectors of channels at a time, the remaining vectors one by one.
template <int K, int F, class D>
HWY_INLINE void hiddenFrames(D d, int padded, int halfWidth, const float* w0, const float* w1,
                             const float* b0, const float* b1, const multiUnitLayer::inputRow* rows,
                             float* h0, float* h1) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  int ch = 0;
  for (; ch + K * lanes <= padded; ch += K * lanes)
    hiddenTile<K, F>(d, ch, padded, halfWidth, w0, w1, b0, b1, rows, h0, h1);
  for (; ch < padded; ch += lanes)
    hiddenTile<1, F>(d, ch, padded, halfWidth, w0, w1, b0, b1, rows, h0, h1);
}

// Four frames share each weight load; a single frame has four vectors of channels in flight.
void HiddenSums(int padded, int halfWidth, const float* w0, const float* w1, const float* b0,
                const float* b1, const multiUnitLayer::inputRow* rows, int frames, float* h0,
                float* h1) {
  const hn::ScalableTag<float> d;
  int q = 0;
  const auto at = [&](int frame) { return static_cast<size_t>(frame) * padded; };
  // Batches shrink as frames run out: 7 frames are done as 4, then 2, then 1. Zero frames write
  // nothing.
  for (; q + 4 <= frames; q += 4)
    hiddenFrames<1, 4>(d, padded, halfWidth, w0, w1, b0, b1, rows + q * kMultiUnitRows, h0 + at(q),
                       h1 + at(q));
  for (; q + 2 <= frames; q += 2)
    hiddenFrames<2, 2>(d, padded, halfWidth, w0, w1, b0, b1, rows + q * kMultiUnitRows, h0 + at(q),
                       h1 + at(q));
  for (; q < frames; ++q)
    hiddenFrames<4, 1>(d, padded, halfWidth, w0, w1, b0, b1, rows + q * kMultiUnitRows, h0 + at(q),
                       h1 + at(q));
}

/// fastExp of model/fast_net.h lane by lane: the same operations in the same order.
template <class D>
HWY_INLINE hn::Vec<D> fastExpLanes(D d, hn::Vec<D> x) {
  const hn::RebindToSigned<D> di;
  const auto low = hn::Set(d, -87.0f), high = hn::Set(d, 88.0f);
  // The limits keep n between -126 and 127, so the exponent arithmetic at the end yields a normal
  // float instead of spilling into the sign bit.
  x = hn::IfThenElse(hn::Lt(x, low), low, x);
  x = hn::IfThenElse(hn::Gt(x, high), high, x);
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kLn2High = 0.693145751953125f;
  constexpr float kLn2Low = 1.42860682030941723e-6f;
  constexpr float kRoundingShift = 12582912.0f;
  const auto shift = hn::Set(d, kRoundingShift);
  // At the size of the shift (1.5 * 2^23) neighbouring floats are 1 apart, so this addition rounds
  // x * log2(e) to an integer. Subtracting the shift again gives n as a float, while the low bits
  // of shifted still hold it as an integer.
  const auto shifted = hn::Add(hn::Mul(x, hn::Set(d, kLog2e)), shift);
  const auto n = hn::Sub(shifted, shift);
  // Leaves r = x - n * ln 2, at most about 0.35 in size. ln 2 is split in two because n times the
  // short high part is exact, so the subtraction does not lose the low digits of r.
  const auto r =
      hn::Sub(hn::Sub(x, hn::Mul(n, hn::Set(d, kLn2High))), hn::Mul(n, hn::Set(d, kLn2Low)));
  // The series of e^r up to r^6 / 720, evaluated from the highest power down.
  auto p = hn::Set(d, 1.0f / 720.0f);
  p = hn::Add(hn::Mul(p, r), hn::Set(d, 1.0f / 120.0f));
  p = hn::Add(hn::Mul(p, r), hn::Set(d, 1.0f / 24.0f));
  p = hn::Add(hn::Mul(p, r), hn::Set(d, 1.0f / 6.0f));
  p = hn::Add(hn::Mul(p, r), hn::Set(d, 0.5f));
  p = hn::Add(hn::Mul(p, r), hn::Set(d, 1.0f));
  p = hn::Add(hn::Mul(p, r), hn::Set(d, 1.0f));
  // Both values share one float exponent, so their bit patterns differ by exactly n.
  const auto exponent = hn::Sub(hn::BitCast(di, shifted), hn::BitCast(di, shift));
  // Adding n to the exponent field multiplies p by 2^n. For x = 1, n is 1, r about 0.307 and p
  // about 1.359, which doubles to 2.718.
  return hn::BitCast(d, hn::Add(hn::BitCast(di, p), hn::ShiftLeft<23>(exponent)));
}

/// fastSigmoid lane by lane.
template <class D>
HWY_INLINE hn::Vec<D> fastSigmoidLanes(D d, hn::Vec<D> x) {
  const auto one = hn::Set(d, 1.0f);
  // The result is 2 / (1 + e^(-2x)) - 1, which is tanh(x): 0 at x = 0, about 0.76 at x = 1, and
  // within -1 to 1.
  const auto e = fastExpLanes(d, hn::Mul(hn::Set(d, -2.0f), x));
  return hn::Sub(hn::Div(hn::Set(d, 2.0f), hn::Add(one, e)), one);
}

void FastOutputs(int padded, const float* outBias, const float* outWeight0, const float* outWeight1,
                 const float* h0, const float* h1, float* out) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  for (int ch = 0; ch < padded; ch += lanes) {
    // Starts from the bias and adds hidden unit 0 before unit 1; another order could round
    // differently.
    auto o = hn::LoadU(d, outBias + ch);
    o = hn::Add(o,
                hn::Mul(fastSigmoidLanes(d, hn::LoadU(d, h0 + ch)), hn::LoadU(d, outWeight0 + ch)));
    o = hn::Add(o,
                hn::Mul(fastSigmoidLanes(d, hn::LoadU(d, h1 + ch)), hn::LoadU(d, outWeight1 + ch)));
    hn::StoreU(fastSigmoidLanes(d, o), d, out + ch);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(HiddenSums);
HWY_EXPORT(FastOutputs);
}  // namespace harmex

void multiUnitLayer::load(const multiUnitNet* nets, int nChan) {
  nChan_ = nChan;
  // Rounds up to whole blocks of kMultiUnitLanes: 100 channels give 115 / 16 * 16 = 112, and 128
  // stay 128.
  padded_ = (nChan + kMultiUnitLanes - 1) / kMultiUnitLanes * kMultiUnitLanes;
  halfWidth_ = multiUnitHalfWidth(nChan);
  const int nIn = multiUnitInputCount(nChan);
  // Filling with zeros first also clears what an earlier load left and gives the padding lanes
  // defined weights.
  weight0_.assign(static_cast<size_t>(nIn) * padded_, 0.0f);
  weight1_.assign(static_cast<size_t>(nIn) * padded_, 0.0f);
  bias0_.assign(padded_, 0.0f);
  bias1_.assign(padded_, 0.0f);
  outWeight0_.assign(padded_, 0.0f);
  outWeight1_.assign(padded_, 0.0f);
  outBias_.assign(padded_, 0.0f);
  for (int ch = 0; ch < nChan; ++ch) {
    for (int i = 0; i < nIn; ++i) {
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

// Uses padded_ and the arrays without looking at nChan_, so calling it after clear is not caught
// here; callers check loaded().
void multiUnitLayer::hiddenSums(const inputRow* rows, int frames, float* h0, float* h1) const {
  HWY_DYNAMIC_DISPATCH(harmex::HiddenSums)
  (padded_, halfWidth_, weight0_.data(), weight1_.data(), bias0_.data(), bias1_.data(), rows,
   frames, h0, h1);
}
void multiUnitLayer::fastOutputs(const float* h0, const float* h1, float* out) const {
  HWY_DYNAMIC_DISPATCH(harmex::FastOutputs)
  (padded_, outBias_.data(), outWeight0_.data(), outWeight1_.data(), h0, h1, out);
}
#endif
