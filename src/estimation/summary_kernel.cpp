#include "estimation/summary_kernel.h"

#include <algorithm>

// Compiled once per instruction set; the best one present is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "estimation/summary_kernel.cpp"
#include "hwy/foreach_target.h"  // must precede highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace harmex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whole vectors of lags first, then the lags that remain one by one with the same operations:
// lane(d, r, v) is what row r's widened values v add, scalar(r, x) what its value x adds.
template <class Lane, class Scalar>
void AddRowsWith(const float* const* rows, int count, int n, double* sums, Lane lane,
                 Scalar scalar) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const int lanes = static_cast<int>(hn::Lanes(dd));
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    auto s = hn::LoadU(dd, sums + i);
    for (int r = 0; r < count; ++r)
      s = hn::Add(s, lane(dd, r, hn::PromoteTo(dd, hn::LoadU(df, rows[r] + i))));
    hn::StoreU(s, dd, sums + i);
  }
  for (; i < n; ++i)
    for (int r = 0; r < count; ++r) sums[i] += scalar(r, rows[r][i]);
}

void AddRowsToSums(const float* const* rows, int count, int n, double* sums) {
  AddRowsWith(
      rows, count, n, sums, [](auto, int, auto v) { return v; },
      [](int, float x) { return static_cast<double>(x); });
}

void AddPositiveRowsToSums(const float* const* rows, int count, int n, double* sums) {
  AddRowsWith(
      rows, count, n, sums,
      [](auto d, int, auto v) { return hn::IfThenElseZero(hn::Gt(v, hn::Zero(d)), v); },
      [](int, float x) { return static_cast<double>(std::max(0.0f, x)); });
}

void AddScaledRowsToSums(const float* const* rows, const double* scales, int count, int n,
                         double* sums) {
  AddRowsWith(
      rows, count, n, sums,
      [scales](auto d, int r, auto v) { return hn::Mul(v, hn::Set(d, scales[r])); },
      [scales](int r, float x) { return x * scales[r]; });
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(AddRowsToSums);
HWY_EXPORT(AddPositiveRowsToSums);
HWY_EXPORT(AddScaledRowsToSums);
}  // namespace harmex

void addRowsToSums(const float* const* rows, int count, int n, double* sums) {
  HWY_DYNAMIC_DISPATCH(harmex::AddRowsToSums)(rows, count, n, sums);
}

void addPositiveRowsToSums(const float* const* rows, int count, int n, double* sums) {
  HWY_DYNAMIC_DISPATCH(harmex::AddPositiveRowsToSums)(rows, count, n, sums);
}

void addScaledRowsToSums(const float* const* rows, const double* scales, int count, int n,
                         double* sums) {
  HWY_DYNAMIC_DISPATCH(harmex::AddScaledRowsToSums)(rows, scales, count, n, sums);
}
#endif
