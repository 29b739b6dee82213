// The sums behind a frame's summaries, taken a vector of lags at a time, against the
// straightforward loop over the channels lag by lag: the same doubles bit for bit, at lengths
// around the vector widths and on values whose sums depend on the order of their additions.
#include "estimation/summary_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

/// Rows of nChan channels and n lags: magnitudes from 1e-8 to 1e8 of either sign (so that the
/// order of additions shows in the sums), with NaN, -0, +0, infinities and a denormal placed in
/// the first channel.
std::vector<std::vector<float>> fixtureRows(int nChan, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> exponent(-8.0f, 8.0f), sign(-1.0f, 1.0f);
  std::vector<std::vector<float>> rows(nChan, std::vector<float>(n));
  for (auto& row : rows)
    for (float& v : row) v = std::copysign(std::pow(10.0f, exponent(rng)), sign(rng));
  const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                           -0.0f,
                           0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::denorm_min()};
  for (int i = 0; i < n && i < 6; ++i) rows[0][i] = special[i];
  return rows;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct kernelCase {
  std::string name;
  std::function<void(const float* const*, int, int, double*)> kernel;
  std::function<double(int, float)> term;  ///< what row r's value adds in the lag-by-lag loop
};

TEST(SummaryKernel, SumsEqualTheLagByLagLoopOverTheChannelsBitForBit) {
  constexpr int kChannels = 5;
  const double scales[kChannels] = {1.0 / 3.0, 7.0, 1e-3, -0.5, 1.0 / 128.0};
  const std::vector<kernelCase> kernels = {
      {"plain", addRowsToSums, [](int, float x) { return static_cast<double>(x); }},
      {"positive part", addPositiveRowsToSums,
       [](int, float x) { return static_cast<double>(std::max(0.0f, x)); }},
      {"scaled",
       [&](const float* const* r, int count, int n, double* s) {
         addScaledRowsToSums(r, scales, count, n, s);
       },
       [&](int r, float x) { return x * scales[r]; }},
  };
  for (const kernelCase& k : kernels) {
    for (const int n : {0, 1, 3, 7, 8, 9, 16, 17, 241, 301}) {
      const auto rows = fixtureRows(kChannels, n, static_cast<unsigned>(n) + 7);
      const float* pointers[kChannels];
      for (int c = 0; c < kChannels; ++c) pointers[c] = rows[c].data();
      std::vector<double> sums(n), reference(n);
      for (int i = 0; i < n; ++i) sums[i] = reference[i] = 0.5 * i - 3.0;
      k.kernel(pointers, kChannels, n, sums.data());
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c) reference[i] += k.term(c, rows[c][i]);
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(sums[i], reference[i]) ||
                    (std::isnan(sums[i]) && std::isnan(reference[i])))
            << k.name << ", " << n << " lags, lag " << i << ": " << sums[i] << " against "
            << reference[i];
    }
  }
}

TEST(SummaryKernel, PositivePartTakesNegativesNaNAndMinusZeroAsPlusZero) {
  const std::vector<float> row = {
      -2.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.25f, -1e-30f, 3.0f, -0.0f, 1e-30f,
      -5.0f};
  std::vector<double> sums(row.size(), -0.0);
  const float* rows[] = {row.data()};
  addPositiveRowsToSums(rows, 1, static_cast<int>(row.size()), sums.data());
  const std::vector<double> expected = {0.0, 0.0, 0.0, 0.25, 0.0, 3.0, 0.0, 1e-30f, 0.0};
  for (size_t i = 0; i < row.size(); ++i)
    EXPECT_TRUE(sameBits(sums[i], expected[i])) << "lag " << i << ": " << sums[i];
}

}  // namespace
