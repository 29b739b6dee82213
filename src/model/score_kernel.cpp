#include "model/score_kernel.h"

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "model/score_kernel.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whole vectors of lags first, then the lags that remain one by one; both add the channels in
// the same order.
int ScoreMaskedRows(const float* rows, int stride, const float* mask, int nChan, int count,
                    unitContribution contribution, float threshold, float* score) {
  const hn::ScalableTag<float> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto one = hn::Set(d, 1.0f);
  const auto limit = hn::Set(d, threshold);
  const bool counting = contribution == unitContribution::countAbove;
  for (int i = 0; i < count; ++i) score[i] = 0.0f;
  int n = 0;
  for (int c = 0; c < nChan; ++c) {
    if (!(mask[c] > 0.0f)) continue;
    ++n;
    const float* p = rows + static_cast<long>(c) * stride;
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
      const auto v = hn::LoadU(d, p + i);
      const auto add = counting ? hn::IfThenElseZero(hn::Gt(v, limit), one) : v;
      hn::StoreU(hn::Add(hn::LoadU(d, score + i), add), d, score + i);
    }
    for (; i < count; ++i) score[i] = score[i] + contributionOf(contribution, threshold, p[i]);
  }
  return n;
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(ScoreMaskedRows);
}  // namespace harmex

int scoreMaskedRows(const float* rows, int stride, const float* mask, int nChan, int count,
                    unitContribution contribution, float threshold, float* score) {
  return HWY_DYNAMIC_DISPATCH(harmex::ScoreMaskedRows)(rows, stride, mask, nChan, count,
                                                       contribution, threshold, score);
}
#endif
