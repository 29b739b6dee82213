#include "dsp/butterflies.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/butterflies.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

/// One butterfly in scalar arithmetic: the reference order of operations.
inline void scalarButterfly(float* aRe, float* aIm, float* bRe, float* bIm, float uRe, float uIm) {
  const float tRe = *bRe * uRe - *bIm * uIm;
  const float tIm = *bRe * uIm + *bIm * uRe;
  *bRe = *aRe - tRe;
  *bIm = *aIm - tIm;
  *aRe = *aRe + tRe;
  *aIm = *aIm + tIm;
}

/// The same butterfly on vectors of a, b and u.
template <class D, class V>
HWY_INLINE void vectorButterfly(D, V& aRe, V& aIm, V& bRe, V& bIm, V uRe, V uIm) {
  const V tRe = hn::Sub(hn::Mul(bRe, uRe), hn::Mul(bIm, uIm));
  const V tIm = hn::Add(hn::Mul(bRe, uIm), hn::Mul(bIm, uRe));
  bRe = hn::Sub(aRe, tRe);
  bIm = hn::Sub(aIm, tIm);
  aRe = hn::Add(aRe, tRe);
  aIm = hn::Add(aIm, tIm);
}

/// A stage whose half-length is a multiple of the lanes of d: contiguous a and b runs.
template <class D>
HWY_INLINE void wideStage(D d, float* re, float* im, int n, int half, const stageTwiddles& tw) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  for (int base = 0; base < n; base += 2 * half) {
    float* aRe = re + base;
    float* aIm = im + base;
    float* bRe = aRe + half;
    float* bIm = aIm + half;
    for (int j = 0; j < half; j += lanes) {
      auto ar = hn::LoadU(d, aRe + j), ai = hn::LoadU(d, aIm + j);
      auto br = hn::LoadU(d, bRe + j), bi = hn::LoadU(d, bIm + j);
      vectorButterfly(d, ar, ai, br, bi, hn::LoadU(d, tw.re.data() + j),
                      hn::LoadU(d, tw.im.data() + j));
      hn::StoreU(ar, d, aRe + j);
      hn::StoreU(ai, d, aIm + j);
      hn::StoreU(br, d, bRe + j);
      hn::StoreU(bi, d, bIm + j);
    }
  }
}

#if HWY_TARGET != HWY_SCALAR
/// The stage of half-length 2 on two blocks (a0 a1 b0 b1) per four-lane vector pair.
HWY_INLINE void halfTwoStage(float* re, float* im, int n, const stageTwiddles& tw) {
  const hn::CappedTag<float, 4> d;
  const float uRePattern[4] = {tw.re[0], tw.re[1], tw.re[0], tw.re[1]};
  const float uImPattern[4] = {tw.im[0], tw.im[1], tw.im[0], tw.im[1]};
  const auto uRe = hn::LoadU(d, uRePattern), uIm = hn::LoadU(d, uImPattern);
  for (int base = 0; base + 8 <= n; base += 8) {
    const auto re0 = hn::LoadU(d, re + base), re1 = hn::LoadU(d, re + base + 4);
    const auto im0 = hn::LoadU(d, im + base), im1 = hn::LoadU(d, im + base + 4);
    auto ar = hn::ConcatLowerLower(d, re1, re0), br = hn::ConcatUpperUpper(d, re1, re0);
    auto ai = hn::ConcatLowerLower(d, im1, im0), bi = hn::ConcatUpperUpper(d, im1, im0);
    vectorButterfly(d, ar, ai, br, bi, uRe, uIm);
    hn::StoreU(hn::ConcatLowerLower(d, br, ar), d, re + base);
    hn::StoreU(hn::ConcatUpperUpper(d, br, ar), d, re + base + 4);
    hn::StoreU(hn::ConcatLowerLower(d, bi, ai), d, im + base);
    hn::StoreU(hn::ConcatUpperUpper(d, bi, ai), d, im + base + 4);
  }
}

/// The stage of half-length 1 on four blocks (a b) per four-lane vector pair.
HWY_INLINE void halfOneStage(float* re, float* im, int n, const stageTwiddles& tw) {
  const hn::CappedTag<float, 4> d;
  const auto uRe = hn::Set(d, tw.re[0]), uIm = hn::Set(d, tw.im[0]);
  for (int base = 0; base + 8 <= n; base += 8) {
    const auto re0 = hn::LoadU(d, re + base), re1 = hn::LoadU(d, re + base + 4);
    const auto im0 = hn::LoadU(d, im + base), im1 = hn::LoadU(d, im + base + 4);
    auto ar = hn::ConcatEven(d, re1, re0), br = hn::ConcatOdd(d, re1, re0);
    auto ai = hn::ConcatEven(d, im1, im0), bi = hn::ConcatOdd(d, im1, im0);
    vectorButterfly(d, ar, ai, br, bi, uRe, uIm);
    hn::StoreU(hn::InterleaveLower(d, ar, br), d, re + base);
    hn::StoreU(hn::InterleaveUpper(d, ar, br), d, re + base + 4);
    hn::StoreU(hn::InterleaveLower(d, ai, bi), d, im + base);
    hn::StoreU(hn::InterleaveUpper(d, ai, bi), d, im + base + 4);
  }
}

#endif

/// Transforms too short for the vector forms (n < 8), butterfly by butterfly.
void scalarStage(float* re, float* im, int n, int half, const stageTwiddles& tw) {
  for (int base = 0; base < n; base += 2 * half)
    for (int j = 0; j < half; ++j)
      scalarButterfly(re + base + j, im + base + j, re + base + half + j, im + base + half + j,
                      tw.re[j], tw.im[j]);
}

void ButterflyStages(float* re, float* im, int m, const stageTwiddles* stages) {
  const int n = 1 << m;
  const hn::ScalableTag<float> full;
  const int fullLanes = static_cast<int>(hn::Lanes(full));
  for (int l = 1; l <= m; ++l) {
    const int half = 1 << (l - 1);
    const stageTwiddles& tw = stages[l - 1];
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<float, 4> quad;
    if (n >= 8 && half == 1) {
      halfOneStage(re, im, n, tw);
      continue;
    }
    if (n >= 8 && half == 2) {
      halfTwoStage(re, im, n, tw);
      continue;
    }
    if (half % fullLanes != 0 && half % 4 == 0) {
      wideStage(quad, re, im, n, half, tw);
      continue;
    }
#endif
    if (half % fullLanes == 0)
      wideStage(full, re, im, n, half, tw);
    else
      scalarStage(re, im, n, half, tw);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(ButterflyStages);
}  // namespace harmex

void butterflyStages(float* re, float* im, int m, const stageTwiddles* stages) {
  HWY_DYNAMIC_DISPATCH(harmex::ButterflyStages)(re, im, m, stages);
}
#endif
