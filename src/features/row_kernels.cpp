#include "features/row_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/tool.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "features/row_kernels.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

/// Lags l0 .. l0 + K * lanes - 1. Sample t = last - k is multiplied with the vector of the
/// samples lanes - 1 .. 0 steps before x[t - l0 - q lanes], whose lanes run down the lags;
/// the sums are reversed once at the end. Even and odd k go to separate accumulators, so that
/// 2K independent chains of multiply-adds keep the arithmetic units busy.
template <int K, class D>
HWY_INLINE void lagTile(D d, const float* x, int last, int count, int l0, float* out) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  using V = hn::Vec<D>;
  V even[K], odd[K];
  for (int q = 0; q < K; ++q) even[q] = odd[q] = hn::Zero(d);
  // lagged[t - q lanes] holds x[t - l] for the lags of vector q, the largest first.
  const float* lagged = x - l0 - lanes + 1;
  int k = 0;
  for (; k + 1 < count; k += 2) {
    const int t = last - k;
    const V xe = hn::Set(d, x[t]);
    const V xo = hn::Set(d, x[t - 1]);
    for (int q = 0; q < K; ++q) {
      even[q] = hn::MulAdd(xe, hn::LoadU(d, lagged + t - q * lanes), even[q]);
      odd[q] = hn::MulAdd(xo, hn::LoadU(d, lagged + t - 1 - q * lanes), odd[q]);
    }
  }
  if (k < count) {
    const int t = last - k;
    const V xe = hn::Set(d, x[t]);
    for (int q = 0; q < K; ++q)
      even[q] = hn::MulAdd(xe, hn::LoadU(d, lagged + t - q * lanes), even[q]);
  }
  for (int q = 0; q < K; ++q)
    hn::StoreU(hn::Reverse(d, hn::Add(even[q], odd[q])), d, out + l0 + q * lanes);
}

/// Lag vectors per tile: 2 kMaxTile accumulators and the two broadcast samples fit in the 16
/// vector registers of AVX2 (and 240 lags are 6 tiles of 5 vectors of 8).
constexpr int kMaxTile = 5;

// Whole tiles of kMaxTile vectors, then one tile of the vectors that remain: a narrow tile has
// too few independent accumulators to hide the multiply-add latency, so there is at most one.
void LagProducts(const float* x, int last, int count, int numLag, float* out) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const int vectors = (numLag + lanes - 1) / lanes;
  int v = 0;
  for (; v + kMaxTile <= vectors; v += kMaxTile)
    lagTile<kMaxTile>(d, x, last, count, v * lanes, out);
  const int l0 = v * lanes;
  switch (vectors - v) {
    case 4:
      return lagTile<4>(d, x, last, count, l0, out);
    case 3:
      return lagTile<3>(d, x, last, count, l0, out);
    case 2:
      return lagTile<2>(d, x, last, count, l0, out);
    case 1:
      return lagTile<1>(d, x, last, count, l0, out);
    default:
      return;
  }
}

void ScaleByEnergies(const float* newer, const float* older, const float* e, int n, float scale,
                     float floor, float* row) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto e0 = hn::Set(d, e[0]), vScale = hn::Set(d, scale), vFloor = hn::Set(d, floor);
  int l = 0;
  for (; l + lanes <= n; l += lanes) {
    const auto raw = hn::Add(hn::LoadU(d, newer + l), hn::LoadU(d, older + l));
    const auto ratio = hn::Div(e0, hn::Add(hn::LoadU(d, e + l), vFloor));
    hn::StoreU(hn::Mul(hn::Mul(raw, vScale), hn::Sqrt(ratio)), d, row + l);
  }
  for (; l < n; ++l) row[l] = (newer[l] + older[l]) * scale * std::sqrt(e[0] / (e[l] + floor));
}

float DotProduct(const float* a, const float* b, int n) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  auto acc0 = hn::Zero(d), acc1 = hn::Zero(d);
  int k = 0;
  for (; k + 2 * lanes <= n; k += 2 * lanes) {
    acc0 = hn::MulAdd(hn::LoadU(d, a + k), hn::LoadU(d, b + k), acc0);
    acc1 = hn::MulAdd(hn::LoadU(d, a + k + lanes), hn::LoadU(d, b + k + lanes), acc1);
  }
  for (; k + lanes <= n; k += lanes)
    acc0 = hn::MulAdd(hn::LoadU(d, a + k), hn::LoadU(d, b + k), acc0);
  float total = hn::GetLane(hn::SumOfLanes(d, hn::Add(acc0, acc1)));
  for (; k < n; ++k) total += a[k] * b[k];
  return total;
}

float Sum(const float* a, int n) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  auto acc = hn::Zero(d);
  int k = 0;
  for (; k + lanes <= n; k += lanes) acc = hn::Add(hn::LoadU(d, a + k), acc);
  float total = hn::GetLane(hn::SumOfLanes(d, acc));
  for (; k < n; ++k) total += a[k];
  return total;
}

void SquaresOver(const float* x, int n, float len, float* out) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto vLen = hn::Set(d, len);
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::LoadU(d, x + i);
    hn::StoreU(hn::Div(hn::Mul(v, v), vLen), d, out + i);
  }
  for (; i < n; ++i) out[i] = x[i] * x[i] / len;
}

void DifferencesOfSquares(const float* a, const float* b, int n, float scale, float* out) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto vScale = hn::Set(d, scale);
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto va = hn::LoadU(d, a + i);
    const auto vb = hn::LoadU(d, b + i);
    hn::StoreU(hn::Mul(hn::Mul(hn::Sub(va, vb), hn::Add(va, vb)), vScale), d, out + i);
  }
  for (; i < n; ++i) out[i] = (a[i] - b[i]) * (a[i] + b[i]) * scale;
}

/// Bits of the sign changes of a row: bit i - 1 (word (i - 1) / 64) set when x[i - 1] and x[i]
/// lie on opposite sides of 0, for i = 1 .. n - 1.
struct crossingBits {
  static constexpr int kWords = (kMaxRowLength + 63) / 64;
  uint64_t words[kWords] = {};
  void set(int bit) { words[bit / 64] |= uint64_t{1} << (bit % 64); }
};

/// The sign changes of x[0 .. n - 1] into bits; false when one of x[1 .. n - 1] is 0 or NaN,
/// whose crossings depend on the samples before it.
bool SignChanges(const float* x, int n, crossingBits& bits) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto zero = hn::Zero(d);
  auto unsignedSeen = hn::Lt(zero, zero);
  int i = 0;
  for (; i + lanes <= n - 1; i += lanes) {
    const auto a = hn::LoadU(d, x + i);
    const auto b = hn::LoadU(d, x + i + 1);
    unsignedSeen = hn::Or(unsignedSeen, hn::Not(hn::Or(hn::Lt(b, zero), hn::Gt(b, zero))));
    uint8_t maskBytes[8] = {};
    hn::StoreMaskBits(d, hn::Xor(hn::Lt(a, zero), hn::Lt(b, zero)), maskBytes);
    uint64_t changes;
    std::memcpy(&changes, maskBytes, sizeof changes);
    // Vectors of 4, 8 or 16 lanes start at multiples of their width: none straddles a word.
    bits.words[i / 64] |= changes << (i % 64);
  }
  if (!hn::AllFalse(d, unsignedSeen)) return false;
  for (; i < n - 1; ++i) {
    if (!(x[i + 1] < 0.0f || x[i + 1] > 0.0f)) return false;
    if ((x[i] < 0.0f) != (x[i + 1] < 0.0f)) bits.set(i);
  }
  return true;
}

float FastZeroCross(const float* x, int n) {
  crossingBits bits;
  if (n > kMaxRowLength || !SignChanges(x, n, bits)) return zeroCross(x, n);
  // Crossings at bit + 1: the first two, the last two and how many there are.
  int count = 0, first = -1, second = -1, last = -1, beforeLast = -1;
  for (int w = 0; w < crossingBits::kWords; ++w) {
    uint64_t word = bits.words[w];
    count += __builtin_popcountll(word);
    while (word != 0 && second < 0) {
      const int bit = w * 64 + __builtin_ctzll(word) + 1;
      (first < 0 ? first : second) = bit;
      word &= word - 1;
    }
  }
  for (int w = crossingBits::kWords - 1; w >= 0 && beforeLast < 0; --w) {
    uint64_t word = bits.words[w];
    while (word != 0 && beforeLast < 0) {
      const int top = 63 - __builtin_clzll(word);
      (last < 0 ? last : beforeLast) = w * 64 + top + 1;
      word &= ~(uint64_t{1} << top);
    }
  }
  if (count >= 3) {
    const int spans = (count - 1) / 2 * 2;
    const int lastEven = (count - 1) % 2 == 0 ? last : beforeLast;  // z(spans)
    return static_cast<float>(lastEven - first) / static_cast<float>(spans);
  }
  if (count == 2) return 2.0f * static_cast<float>(second) / 3.0f;
  return static_cast<float>(2 * n);
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(LagProducts);
HWY_EXPORT(ScaleByEnergies);
HWY_EXPORT(DotProduct);
HWY_EXPORT(Sum);
HWY_EXPORT(FastZeroCross);
HWY_EXPORT(SquaresOver);
HWY_EXPORT(DifferencesOfSquares);
}  // namespace harmex

void lagProducts(const float* x, int last, int count, int numLag, float* out) {
  HWY_DYNAMIC_DISPATCH(harmex::LagProducts)(x, last, count, numLag, out);
}

void scaleByEnergies(const float* newer, const float* older, const float* e, int n, float scale,
                     float floor, float* row) {
  HWY_DYNAMIC_DISPATCH(harmex::ScaleByEnergies)(newer, older, e, n, scale, floor, row);
}

float dotProduct(const float* a, const float* b, int n) {
  return HWY_DYNAMIC_DISPATCH(harmex::DotProduct)(a, b, n);
}

float sum(const float* a, int n) { return HWY_DYNAMIC_DISPATCH(harmex::Sum)(a, n); }

void squaresOver(const float* x, int n, float len, float* out) {
  HWY_DYNAMIC_DISPATCH(harmex::SquaresOver)(x, n, len, out);
}

void differencesOfSquares(const float* a, const float* b, int n, float scale, float* out) {
  HWY_DYNAMIC_DISPATCH(harmex::DifferencesOfSquares)(a, b, n, scale, out);
}

float fastZeroCross(const float* x, int n) {
  return HWY_DYNAMIC_DISPATCH(harmex::FastZeroCross)(x, n);
}
#endif
