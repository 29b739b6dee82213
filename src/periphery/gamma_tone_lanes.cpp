/*
 * Advances eight filter recursions side by side, in as many passes as the vector width needs. The
 * plain entry point dispatches at run time to one of the per-target builds, which walks the lanes
 * in groups. Each group loads its states into registers, runs the whole stretch and stores them
 * back, so the stretches of a signal must come in order with the same state arrays.
 */
#include "periphery/gamma_tone.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "periphery/gamma_tone_lanes.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr int kLanes = gammaToneLanes::kLanes;

/// The steps of the lanes v .. v + Lanes(d) - 1: gammaToneFilter::oneStep on vectors, with
/// separate multiplications and additions in its order (no fused multiply-add), so that every
/// lane rounds as the scalar recursion does.
template <class D>
HWY_INLINE void laneSteps(D d, int v, float (*stateRe)[kLanes], float (*stateIm)[kLanes],
                          const float* poleRe, const float* poleIm, const float* gain,
                          const float* in, float* out, int length) {
  using V = hn::Vec<D>;
  const V pRe = hn::LoadU(d, poleRe + v);
  const V pIm = hn::LoadU(d, poleIm + v);
  const V g = hn::LoadU(d, gain + v);
  const V two = hn::Set(d, 2.0f);
  V sRe[4], sIm[4];
  for (int k = 0; k < 4; ++k) {
    sRe[k] = hn::LoadU(d, stateRe[k] + v);
    sIm[k] = hn::LoadU(d, stateIm[k] + v);
  }
  for (int i = 0; i < length; ++i) {
    // The output is taken before the input enters, so in[i] first shows in output i + 1. Row i of
    // out is written before row i of in is read, so the two must not overlap.
    hn::StoreU(hn::Mul(g, sRe[3]), d, out + i * kLanes + v);
    const V x = hn::LoadU(d, in + i * kLanes + v);
    V qRe[4], qIm[4];
    // These products need the old states, so all are formed before the updates below overwrite
    // them.
    for (int k = 0; k < 4; ++k) {
      qRe[k] = hn::Sub(hn::Mul(pRe, sRe[k]), hn::Mul(pIm, sIm[k]));
      qIm[k] = hn::Add(hn::Mul(pIm, sRe[k]), hn::Mul(pRe, sIm[k]));
    }
    // From rest, x = 1 sets all four states to the pole itself; the q terms make them differ from
    // the next step on.
    sRe[0] = hn::Add(hn::Mul(pRe, x), qRe[0]);
    sIm[0] = hn::Add(hn::Mul(pIm, x), qIm[0]);
    sRe[1] = hn::Add(sRe[0], qRe[1]);
    sIm[1] = hn::Add(sIm[0], qIm[1]);
    sRe[2] = hn::Add(hn::Add(sRe[1], qRe[1]), qRe[2]);
    sIm[2] = hn::Add(hn::Add(sIm[1], qIm[1]), qIm[2]);
    sRe[3] = hn::Add(hn::Add(hn::Add(sRe[2], qRe[1]), hn::Mul(two, qRe[2])), qRe[3]);
    sIm[3] = hn::Add(hn::Add(hn::Add(sIm[2], qIm[1]), hn::Mul(two, qIm[2])), qIm[3]);
  }
  for (int k = 0; k < 4; ++k) {
    hn::StoreU(sRe[k], d, stateRe[k] + v);
    hn::StoreU(sIm[k], d, stateIm[k] + v);
  }
}

void GammaToneLaneSteps(float (*stateRe)[kLanes], float (*stateIm)[kLanes], const float* poleRe,
                        const float* poleIm, const float* gain, const float* in, float* out,
                        int length) {
  const hn::CappedTag<float, kLanes> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  // Four-lane vectors take two rounds, v = 0 and 4; the cap keeps wider ones within kLanes.
  for (int v = 0; v < kLanes; v += lanes)
    laneSteps(d, v, stateRe, stateIm, poleRe, poleIm, gain, in, out, length);
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(GammaToneLaneSteps);
}  // namespace harmex

void gammaToneLaneSteps(float (*stateRe)[gammaToneLanes::kLanes],
                        float (*stateIm)[gammaToneLanes::kLanes], const float* poleRe,
                        const float* poleIm, const float* gain, const float* in, float* out,
                        int length) {
  HWY_DYNAMIC_DISPATCH(harmex::GammaToneLaneSteps)
  (stateRe, stateIm, poleRe, poleIm, gain, in, out, length);
}
#endif
