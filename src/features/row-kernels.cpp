/*
 * Computes lagged products, energy-normalised rows, dot products and sums with Highway vectors.
 * The kernels inside HWY_NAMESPACE are built again for each instruction set, and the plain
 * functions at the end forward to the build chosen by dynamic dispatch. LagProducts splits the
 * lags into tiles for lagTile, which rounds its work up to whole vectors; the other kernels finish
 * with scalar loops and stay within n. No state is kept between calls.
 */
#include "features/row-kernels.h"

#include <cmath>

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each target, so it must keep naming this very
// file.
#define HWY_TARGET_INCLUDE "features/row-kernels.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

/// Lags l0 .. l0 + K * lanes - 1. Even and odd samples go to separate accumulators, so that
/// 2K independent chains of multiply-adds keep the arithmetic units busy.
template <int K, class D>
HWY_INLINE void lagTile(D d, const float* x, int first, int count, int l0, float* out) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  using V = hn::Vec<D>;
  V even[K], odd[K];
  for (int k = 0; k < K; ++k) even[k] = odd[k] = hn::Zero(d);
  const int last = first + count;
  int i = first;
  for (; i + 1 < last; i += 2) {
    const V xe = hn::Set(d, x[i]);
    const V xo = hn::Set(d, x[i + 1]);
    for (int k = 0; k < K; ++k) {
      // Lane j of vector k gathers lag l0 + k * lanes + j. The start address moves by one sample
      // per step, hence the unaligned loads.
      even[k] = hn::MulAdd(xe, hn::LoadU(d, x + i + l0 + k * lanes), even[k]);
      odd[k] = hn::MulAdd(xo, hn::LoadU(d, x + i + 1 + l0 + k * lanes), odd[k]);
    }
  }
  // An odd count leaves one sample: with count 5 the loop takes offsets 0 to 3 and this step takes
  // offset 4.
  if (i < last) {
    const V xe = hn::Set(d, x[i]);
    for (int k = 0; k < K; ++k)
      even[k] = hn::MulAdd(xe, hn::LoadU(d, x + i + l0 + k * lanes), even[k]);
  }
  for (int k = 0; k < K; ++k) hn::StoreU(hn::Add(even[k], odd[k]), d, out + l0 + k * lanes);
}

void LagProducts(const float* x, int first, int count, int numLag, float* out) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  constexpr int kTile = 4;
  int l0 = 0;
  for (; l0 + kTile * lanes <= numLag; l0 += kTile * lanes)
    lagTile<kTile>(d, x, first, count, l0, out);
  // The last vector may run past numLag. With 8 lanes and numLag 45, one tile covers lags 0 to 31
  // and single vectors start at 32 and 40, writing up to out[47].
  for (; l0 < numLag; l0 += lanes) lagTile<1>(d, x, first, count, l0, out);
}

void ScaleByEnergies(const float* raw, const float* e, int n, float scale, float floor,
                     float* row) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto e0 = hn::Set(d, e[0]), vScale = hn::Set(d, scale), vFloor = hn::Set(d, floor);
  int l = 0;
  for (; l + lanes <= n; l += lanes) {
    const auto ratio = hn::Div(e0, hn::Add(hn::LoadU(d, e + l), vFloor));
    // Each vector of raw is loaded before row is stored at the same offset, which is what lets the
    // two coincide.
    hn::StoreU(hn::Mul(hn::Mul(hn::LoadU(d, raw + l), vScale), hn::Sqrt(ratio)), d, row + l);
  }
  for (; l < n; ++l) row[l] = raw[l] * scale * std::sqrt(e[0] / (e[l] + floor));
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
  // With 8 lanes and n = 45, the paired loop covers 32 elements, this one 8 and the scalar loop 5.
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
  // For n = 0 both loops are skipped and the zeroed accumulator gives 0.
  float total = hn::GetLane(hn::SumOfLanes(d, acc));
  for (; k < n; ++k) total += a[k];
  return total;
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
// The dispatch tables must be defined once, after all targets are compiled, hence HWY_ONCE.
HWY_EXPORT(LagProducts);
HWY_EXPORT(ScaleByEnergies);
HWY_EXPORT(DotProduct);
HWY_EXPORT(Sum);
}  // namespace harmex

void lagProducts(const float* x, int first, int count, int numLag, float* out) {
  HWY_DYNAMIC_DISPATCH(harmex::LagProducts)(x, first, count, numLag, out);
}

void scaleByEnergies(const float* raw, const float* e, int n, float scale, float floor,
                     float* row) {
  HWY_DYNAMIC_DISPATCH(harmex::ScaleByEnergies)(raw, e, n, scale, floor, row);
}

float dotProduct(const float* a, const float* b, int n) {
  return HWY_DYNAMIC_DISPATCH(harmex::DotProduct)(a, b, n);
}

float sum(const float* a, int n) { return HWY_DYNAMIC_DISPATCH(harmex::Sum)(a, n); }
#endif
