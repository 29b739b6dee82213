// The fast path's zero-crossing estimate against the scalar one (dsp/tool.h) on every
// instruction set: rows with every count of crossings that selects a different branch, at
// the edges of the vectors and of the 64-bit words the scan collects them in, with zeros and
// NaN values, and of lengths around the vector widths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/tool.h"
#include "features/row_kernels.h"
#include "hwy/targets.h"

namespace {

struct rowCase {
  std::string name;
  std::vector<float> x;
};

/// A row of n values, positive except that the sign flips at each index in `flips`.
std::vector<float> flippingAt(int n, const std::vector<int>& flips) {
  std::vector<float> x(n);
  float sign = 1.0f;
  size_t next = 0;
  for (int i = 0; i < n; ++i) {
    if (next < flips.size() && flips[next] == i) {
      sign = -sign;
      ++next;
    }
    x[i] = sign * (0.5f + 0.01f * static_cast<float>(i % 7));
  }
  return x;
}

std::vector<rowCase> rowTable() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<rowCase> rows;
  for (int n : {240, 300}) {
    const std::string at = " (" + std::to_string(n) + " lags)";
    // Crossing counts 0 to 5 pick the 2n, 2 z(1) / 3 and span branches with odd and even counts.
    const std::vector<int> flips = {37, 64, 65, 128, 200};
    for (size_t k = 0; k <= flips.size(); ++k)
      rows.push_back({std::to_string(k) + " crossings" + at,
                      flippingAt(n, std::vector<int>(flips.begin(), flips.begin() + k))});
    rows.push_back(
        {"crossings at word edges" + at, flippingAt(n, {1, 63, 64, 127, 128, 192, n - 1})});
    std::vector<float> cosine(n);
    for (int i = 0; i < n; ++i) cosine[i] = static_cast<float>(std::cos(2.0 * M_PI * i / 37.5));
    rows.push_back({"cosine" + at, cosine});
    std::mt19937 gen(static_cast<unsigned>(n));
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> random(n);
    for (float& v : random) v = noise(gen);
    rows.push_back({"noise" + at, random});
    for (int z : {0, 1, 17, n - 1}) {
      std::vector<float> withZero = cosine;
      withZero[z] = 0.0f;
      rows.push_back({"zero at " + std::to_string(z) + at, withZero});
    }
    std::vector<float> negativeZeroStart = cosine;
    negativeZeroStart[0] = -0.0f;
    rows.push_back({"negative zero first" + at, negativeZeroStart});
    std::vector<float> withNan = cosine;
    withNan[100] = nan;
    rows.push_back({"NaN inside" + at, withNan});
    std::vector<float> nanFirst = flippingAt(n, {50, 90});
    nanFirst[0] = nan;
    rows.push_back({"NaN first" + at, nanFirst});
    rows.push_back({"all zeros" + at, std::vector<float>(n, 0.0f)});
  }
  // Lengths around the vector widths, and beyond the longest row of the vector scan.
  for (int n : {1, 2, 3, 5, 8, 9, 16, 17, 33, kMaxRowLength, kMaxRowLength + 1}) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = (i % 3 == 1) ? -1.0f - i : 1.0f + i;
    rows.push_back({"length " + std::to_string(n), x});
  }
  return rows;
}

TEST(FastZeroCross, EqualsTheScalarEstimateOnEveryInstructionSet) {
  const std::vector<rowCase> rows = rowTable();
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (const rowCase& r : rows) {
      const int n = static_cast<int>(r.x.size());
      EXPECT_EQ(fastZeroCross(r.x.data(), n), zeroCross(r.x.data(), n))
          << hwy::TargetName(target) << ", " << r.name;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
