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

// Whole vectors of lags first, then the lags that remain one by one with the same operations.
template <class Lane, class Scalar>
void AddRowWith(const float* row, int n, double* sums, Lane lane, Scalar scalar) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const int lanes = static_cast<int>(hn::Lanes(dd));
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = lane(dd, hn::PromoteTo(dd, hn::LoadU(df, row + i)));
    hn::StoreU(hn::Add(hn::LoadU(dd, sums + i), v), dd, sums + i);
  }
  for (; i < n; ++i) sums[i] += scalar(row[i]);
}

void AddRowToSums(const float* row, int n, double* sums) {
  AddRowWith(
      row, n, sums, [](auto, auto v) { return v; }, [](float x) { return static_cast<double>(x); });
}

void AddPositiveRowToSums(const float* row, int n, double* sums) {
  AddRowWith(
      row, n, sums, [](auto d, auto v) { return hn::IfThenElseZero(hn::Gt(v, hn::Zero(d)), v); },
      [](float x) { return static_cast<double>(std::max(0.0f, x)); });
}

void AddScaledRowToSums(const float* row, int n, double scale, double* sums) {
  AddRowWith(
      row, n, sums, [scale](auto d, auto v) { return hn::Mul(v, hn::Set(d, scale)); },
      [scale](float x) { return x * scale; });
}

}  // namespace HWY_NAMESPACE
}  // namespace harmex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace harmex {
HWY_EXPORT(AddRowToSums);
HWY_EXPORT(AddPositiveRowToSums);
HWY_EXPORT(AddScaledRowToSums);
}  // namespace harmex

void addRowToSums(const float* row, int n, double* sums) {
  HWY_DYNAMIC_DISPATCH(harmex::AddRowToSums)(row, n, sums);
}

void addPositiveRowToSums(const float* row, int n, double* sums) {
  HWY_DYNAMIC_DISPATCH(harmex::AddPositiveRowToSums)(row, n, sums);
}

void addScaledRowToSums(const float* row, int n, double scale, double* sums) {
  HWY_DYNAMIC_DISPATCH(harmex::AddScaledRowToSums)(row, n, scale, sums);
}
#endif
