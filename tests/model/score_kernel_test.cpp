// The search scores made a vector of lags at a time against the plain loop over channels and
// lags: equal bit for bit on every instruction set, for both contributions, for ranges that
// are not whole vectors, and for masks with units taken away (-1) or outside (0, NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "model/score_kernel.h"

namespace {

constexpr int kStride = 242;
constexpr int kChannels = 128;

/// Probabilities over the open interval (-1, 1) with a spread of magnitudes, so that the order
/// of the additions shows in the sums; some lie exactly on the threshold.
std::vector<float> randomRows(unsigned seed, float threshold) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-0.999f, 0.999f);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<float> rows(static_cast<size_t>(kChannels) * kStride);
  for (float& p : rows) {
    const int k = kind(gen);
    p = k == 0 ? threshold : k == 1 ? u(gen) * 1e-6f : u(gen);
  }
  return rows;
}

std::vector<float> randomMask(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> kind(0, 5);
  std::vector<float> mask(kChannels);
  for (float& m : mask) {
    const int k = kind(gen);
    m = k == 0 ? -1.0f : k == 1 ? 0.0f : k == 2 ? std::nanf("") : 0.25f * static_cast<float>(k);
  }
  return mask;
}

/// The plain loop the kernel replaces: channels in order, each adding to every lag.
int plainScores(const float* rows, const float* mask, int nChan, int count,
                unitContribution contribution, float threshold, float* score) {
  for (int i = 0; i < count; ++i) score[i] = 0.0f;
  int n = 0;
  for (int c = 0; c < nChan; ++c) {
    if (!(mask[c] > 0.0f)) continue;
    ++n;
    for (int i = 0; i < count; ++i) {
      const float p = rows[c * kStride + i];
      score[i] = score[i] +
                 (contribution == unitContribution::countAbove ? (p > threshold ? 1.0f : 0.0f) : p);
    }
  }
  return n;
}

TEST(ScoreKernel, EqualsThePlainLoopOnEveryInstructionSet) {
  const float threshold = 0.5f;
  const std::vector<float> rows = randomRows(5, threshold);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (unitContribution contribution :
         {unitContribution::probability, unitContribution::countAbove}) {
      for (int nChan : {64, 128}) {
        for (int count : {1, 7, 17, 113, 241}) {
          SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", " + std::to_string(nChan) +
                       " channels, " + std::to_string(count) + " lags");
          const std::vector<float> mask = randomMask(static_cast<unsigned>(count + nChan));
          const int offset = 241 - count;  // ranges that end at the row's last lag too
          std::vector<float> expected(count), got(count, 7.0f);
          const int n = plainScores(rows.data() + offset, mask.data(), nChan, count, contribution,
                                    threshold, expected.data());
          EXPECT_EQ(scoreMaskedRows(rows.data() + offset, kStride, mask.data(), nChan, count,
                                    contribution, threshold, got.data()),
                    n);
          EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof(float) * count), 0);
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
