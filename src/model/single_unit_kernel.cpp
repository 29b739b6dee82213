#include "model/single_unit_kernel.h"

#include <algorithm>

#include "model/fast_net.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "model/single_unit_kernel.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
#if HWY_TARGET != HWY_SCALAR
using DH = hn::Half<DF>;
using DD = hn::Repartition<double, DF>;
#endif

/// fastSigmoid on each of the N vectors v, every step taken for all N before the next, so
/// that their dependency chains overlap.
template <int N>
HWY_INLINE void Sigmoids(DF d, VF (&v)[N]) {
  using namespace fastExpConstant;
  const hn::RebindToSigned<DF> di;
  const VF lowest = hn::Set(d, kLowest), highest = hn::Set(d, kHighest);
  const VF roundingShift = hn::Set(d, kRoundingShift);
  const VF one = hn::Set(d, 1.0f);
  VF x[N], n[N], r[N], p[N];
  for (int b = 0; b < N; ++b) {
    x[b] = hn::Mul(hn::Set(d, -2.0f), v[b]);
    x[b] = hn::IfThenElse(hn::Lt(x[b], lowest), lowest, x[b]);
    x[b] = hn::IfThenElse(hn::Gt(x[b], highest), highest, x[b]);
    v[b] = hn::Add(hn::Mul(x[b], hn::Set(d, kLog2e)), roundingShift);  // shifted
  }
  for (int b = 0; b < N; ++b) n[b] = hn::Sub(v[b], roundingShift);
  for (int b = 0; b < N; ++b) r[b] = hn::Sub(x[b], hn::Mul(n[b], hn::Set(d, kLn2High)));
  for (int b = 0; b < N; ++b) r[b] = hn::Sub(r[b], hn::Mul(n[b], hn::Set(d, kLn2Low)));
  for (int b = 0; b < N; ++b) p[b] = hn::Set(d, kPolynomial[0]);
  for (int k = 1; k < kTerms; ++k)
    for (int b = 0; b < N; ++b) p[b] = hn::Add(hn::Mul(p[b], r[b]), hn::Set(d, kPolynomial[k]));
  for (int b = 0; b < N; ++b) {
    const auto exponent =
        hn::ShiftLeft<23>(hn::Sub(hn::BitCast(di, v[b]), hn::BitCast(di, roundingShift)));
    const VF e = hn::BitCast(d, hn::Add(hn::BitCast(di, p[b]), exponent));
    v[b] = hn::Sub(hn::Div(hn::Set(d, 2.0f), hn::Add(one, e)), one);
  }
}

/// Each lane times factor in double, rounded to float (one lane at a time where vectors have
/// one).
HWY_INLINE VF TimesInDouble(DF d, VF v, double factor) {
#if HWY_TARGET == HWY_SCALAR
  return hn::Set(d, static_cast<float>(static_cast<double>(hn::GetLane(v)) * factor));
#else
  const DH dh;
  const DD dd;
  const auto f = hn::Set(dd, factor);
  const auto lower = hn::Mul(hn::PromoteTo(dd, hn::LowerHalf(dh, v)), f);
  const auto upper = hn::Mul(hn::PromoteTo(dd, hn::UpperHalf(dh, v)), f);
  return hn::Combine(d, hn::DemoteTo(dh, upper), hn::DemoteTo(dh, lower));
#endif
}

/// The nearest integer, ties (remainder 0.5) upward, as nearestInteger in model/pitch.cpp.
HWY_INLINE VF NearestInteger(DF d, VF v) {
  const VF n = hn::Trunc(v);
  return hn::IfThenElse(hn::Ge(hn::Sub(v, n), hn::Set(d, 0.5f)), hn::Add(n, hn::Set(d, 1.0f)), n);
}

/// harmNear times scale in double, rounded to float, capped at 1.
HWY_INLINE VF ScaledHarmonic(DF d, VF harmNear, double scale) {
  const VF one = hn::Set(d, 1.0f);
  const VF scaled = TimesInDouble(d, harmNear, scale);
  return hn::IfThenElse(hn::Gt(scaled, one), one, scaled);
}

/// The ratio of each lane to atZero; 0 when atZero is 0 (a silent channel).
HWY_INLINE VF CorrelationRatio(DF d, VF atLag, float atZero) {
  return atZero == 0.0f ? hn::Zero(d) : hn::Div(atLag, hn::Set(d, atZero));
}

struct ChannelConstants {
  const singleUnitNet& net;
  unitRows rows;
  bool layout128;
  double harmReciprocal;
  double envHarmReciprocal;
  int minLag;  ///< the lowest lag of the row; slot s > 0 holds lag s + minLag - 1
};

/// The network's inputs for the units of the lags in `lag` whose row values are acf and env,
/// in the channel count's layout.
HWY_INLINE void UnitInputs(DF d, const ChannelConstants& k, VF lag, VF acf, VF env,
                           VF (&in)[kSingleUnitInputs]) {
  const VF two = hn::Set(d, 2.0f);
  const VF zero = hn::Zero(d);
  const VF lagPlusOne = hn::Add(lag, hn::Set(d, 1.0f));
  const VF harm = TimesInDouble(d, lagPlusOne, k.harmReciprocal);
  const VF envHarm = TimesInDouble(d, lagPlusOne, k.envHarmReciprocal);
  const VF harmNear = NearestInteger(d, harm);
  const VF envHarmNear = NearestInteger(d, envHarm);
  VF harmScaled = ScaledHarmonic(d, harmNear, 0.05);
  VF envHarmScaled = ScaledHarmonic(d, envHarmNear, 0.1);
  harmScaled = hn::IfThenElse(hn::Eq(harmScaled, zero), two, harmScaled);
  if (!k.layout128) envHarmScaled = hn::IfThenElse(hn::Eq(envHarmScaled, zero), two, envHarmScaled);

  const VF corrRatio = CorrelationRatio(d, acf, k.rows.acf[0]);
  const VF envRatio = CorrelationRatio(d, env, k.rows.envAcf[0]);
  const VF harmDev = hn::Abs(hn::Sub(harm, harmNear));
  const VF envHarmDev = hn::Abs(hn::Sub(envHarm, envHarmNear));
  in[0] = corrRatio;
  in[1] = k.layout128 ? envRatio : harmDev;
  in[2] = k.layout128 ? harmDev : harmScaled;
  in[3] = k.layout128 ? envHarmDev : envRatio;
  in[4] = k.layout128 ? harmScaled : envHarmDev;
  in[5] = envHarmScaled;
}

constexpr int kHidden = 5;

/// The hidden units' sums of the network for one vector of units.
HWY_INLINE void HiddenSums(DF d, const singleUnitNet& net, const VF (&in)[kSingleUnitInputs],
                           VF (&hidden)[kHidden]) {
  for (int h = 0; h < kHidden; ++h) {
    hidden[h] = hn::Set(d, net.hidBias[h]);
    for (int i = 0; i < kSingleUnitInputs; ++i)
      hidden[h] = hn::Add(hidden[h], hn::Mul(in[i], hn::Set(d, net.inWeight[i][h])));
  }
}

/// The output unit's sum from the hidden units' sums; the hidden units go through their
/// sigmoids together.
HWY_INLINE VF OutputSum(DF d, const singleUnitNet& net, VF (&hidden)[kHidden]) {
  Sigmoids(d, hidden);
  VF sum = hn::Set(d, net.outBias);
  for (int h = 0; h < kHidden; ++h)
    sum = hn::Add(sum, hn::Mul(hidden[h], hn::Set(d, net.outWeight[h])));
  return sum;
}

/// Slots of the longest row rounded up to whole vectors of the widest instruction set (16
/// floats).
constexpr int kMaxLanes = HWY_MAX_BYTES / sizeof(float);
constexpr int kPaddedSlots = (kMaxProbLagSlots + kMaxLanes - 1) / kMaxLanes * kMaxLanes;
// The slots beyond a row read lags that the correlogram rows still hold (zeros): a row of
// lo..hi reads up to lag hi + kMaxLanes - 1 at most.
static_assert(kHighestPitchLag + kMaxLanes - 1 < kFeatureLagCapacity,
              "padded slots stay inside the correlogram rows");

/// The hidden units' sums of the vector of slots from `slot`.
HWY_INLINE void SlotHiddenSums(DF d, const ChannelConstants& k, int slot, VF (&hidden)[kHidden]) {
  // Slot s of the row holds lag s + lo - 1, but slot 0 holds lag 0: the first vector takes
  // lane 0 from lag 0.
  const int firstLag = slot + k.minLag - 1;
  VF lag = hn::Iota(d, static_cast<float>(firstLag));
  VF acf = hn::LoadU(d, k.rows.acf + firstLag);
  VF env = hn::LoadU(d, k.rows.envAcf + firstLag);
  if (slot == 0) {
    const auto slot0 = hn::FirstN(d, 1);
    lag = hn::IfThenZeroElse(slot0, lag);
    acf = hn::IfThenElse(slot0, hn::Set(d, k.rows.acf[0]), acf);
    env = hn::IfThenElse(slot0, hn::Set(d, k.rows.envAcf[0]), env);
  }
  VF in[kSingleUnitInputs];
  UnitInputs(d, k, lag, acf, env, in);
  HiddenSums(d, k.net, in, hidden);
}

// Two passes over the row, the inputs and hidden layers, then the output units: the shorter
// dependency chains of each pass let the processor overlap consecutive vectors.
int FillChannelProbabilities(const singleUnitNet& net, const unitRows& rows, int nChan,
                             const pitchLagRange& range, float* probRow) {
  const DF d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const int slots = range.probSlots();
  const ChannelConstants k{net,
                           rows,
                           nChan == 128,
                           1.0 / (2.0 * (1e-10 + static_cast<double>(rows.acfZeroCross))),
                           1.0 / (2.0 * (1e-10 + static_cast<double>(rows.envZeroCross))),
                           range.lo};
  // Each step makes the next vector's hidden sums before the sigmoids of the current one, so
  // that the two dependency chains overlap (the last step repeats the last vector's sums).
  HWY_ALIGN float sums[kPaddedSlots];
  const int lastSlot = (slots - 1) / lanes * lanes;
  VF hidden[kHidden];
  SlotHiddenSums(d, k, 0, hidden);
  for (int s = 0; s < slots; s += lanes) {
    VF next[kHidden];
    SlotHiddenSums(d, k, std::min(s + lanes, lastSlot), next);
    hn::Store(OutputSum(d, k.net, hidden), d, sums + s);
    for (int h = 0; h < kHidden; ++h) hidden[h] = next[h];
  }

  int filled = 0;
  for (int s = 0; s < slots; s += lanes) {
    VF p[1] = {hn::Load(d, sums + s)};
    Sigmoids(d, p);
    if (s + lanes <= slots) {
      const auto missing = hn::Lt(hn::LoadU(d, probRow + s), hn::Set(d, -1.0f));
      hn::BlendedStore(p[0], missing, d, probRow + s);
      filled += static_cast<int>(hn::CountTrue(d, missing));
    } else {
      // The row's last slots one by one: the rest of the vector lies beyond the row.
      hn::Store(p[0], d, sums + s);
      for (int t = s; t < slots; ++t) {
        if (!(probRow[t] < -1.0f)) continue;
        probRow[t] = sums[t];
        ++filled;
      }
    }
  }
  return filled;
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(FillChannelProbabilities);
}  // namespace harmex

int fillChannelProbabilities(const singleUnitNet& net, const unitRows& rows, int nChan,
                             const pitchLagRange& range, float* probRow) {
  return HWY_DYNAMIC_DISPATCH(harmex::FillChannelProbabilities)(net, rows, nChan, range, probRow);
}
#endif
