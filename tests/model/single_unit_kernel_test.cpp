// The vector pass of the fast path's single-unit stage against the scalar fast path
// (singleUnitInputs, then fastSingleUnitNet) unit by unit: equal bit for bit on every
// instruction set, for every zero-crossing value a correlogram row can give, and filling only
// the entries of its own row that are still missing.
#include "model/single_unit_kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "model/fast_net.h"

namespace {

/// The lag of each slot of a probability row of range.
int slotLag(const pitchLagRange& range, int slot) { return slot == 0 ? 0 : slot + range.lo - 1; }

/// The default range, the widest, and one whose row ends inside a vector on every target.
const pitchLagRange kRanges[] = {kDefaultPitchLagRange, kWidestPitchLagRange, {33, 297}};

/// A network with weights large enough to drive hidden units into saturation (and the exp
/// clamp) as well as through their linear range.
singleUnitNet randomNetwork(unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> w(0.0f, 3.0f);
  singleUnitNet n{};
  for (auto& row : n.inWeight)
    for (float& x : row) x = w(gen);
  for (int h = 0; h < 5; ++h) {
    n.hidBias[h] = w(gen);
    n.outWeight[h] = w(gen);
  }
  n.outBias = w(gen);
  return n;
}

/// A correlogram row pair: lag 0 holds the window's energy, the other computed lags values
/// within plus or minus that energy, lags from maxLag on 0.
struct rowPair {
  float acf[kFeatureLagCapacity] = {};
  float envAcf[kFeatureLagCapacity] = {};
};

rowPair randomRows(unsigned seed, int maxLag, float energy, float envEnergy) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  rowPair r;
  r.acf[0] = energy;
  r.envAcf[0] = envEnergy;
  for (int l = 1; l < maxLag; ++l) {
    r.acf[l] = energy * u(gen);
    r.envAcf[l] = envEnergy * u(gen);
  }
  return r;
}

/// Every value zeroCross can give on a row of n lags: span / M for M even crossings intervals
/// of a span from M to n - 2 samples, 2 z(1) / 3 for two crossings, 2n for fewer.
std::vector<float> zeroCrossValues(int n) {
  std::set<float> values;
  for (int spans = 2; spans <= n - 2; spans += 2)
    for (int span = spans; span <= n - 2; ++span)
      values.insert(static_cast<float>(span) / static_cast<float>(spans));
  for (int second = 2; second < n; ++second)
    values.insert(2.0f * static_cast<float>(second) / 3.0f);
  values.insert(static_cast<float>(2 * n));
  return {values.begin(), values.end()};
}

/// Fills a fresh row (every entry missing) by the kernel and compares each unit with the
/// scalar fast path; returns the number of units that differ.
int differingUnits(const singleUnitNet& net, const unitRows& rows, int nChan,
                   const pitchLagRange& range, const std::string& what) {
  const int slots = range.probSlots();
  std::vector<float> probs(slots, -2.0f);
  EXPECT_EQ(fillChannelProbabilities(net, rows, nChan, range, probs.data()), slots) << what;
  int differing = 0;
  for (int s = 0; s < slots; ++s) {
    const int lag = slotLag(range, s);
    float in[kSingleUnitInputs];
    singleUnitInputs(rows.acf[lag], rows.acf[0], rows.envAcf[lag], rows.envAcf[0],
                     rows.acfZeroCross, rows.envZeroCross, lag, nChan, in);
    const float expected = fastSingleUnitNet(net, in);
    if (std::memcmp(&expected, &probs[s], sizeof expected) != 0) {
      if (differing == 0)
        ADD_FAILURE() << what << ", lag " << lag << ": " << probs[s] << ", scalar " << expected;
      ++differing;
    }
  }
  return differing;
}

struct rowCase {
  const char* name;
  int maxLag;
  float energy, envEnergy;
  float zeroCross, envZeroCross;
};

// Zero-crossing values whose harmonic ratios reach exact half-integers (20: lag 99 gives
// 2.5) and harmonic numbers at and beyond the caps (1, 2.5), the value of a row with at most
// one crossing (480), a silent channel, rows of 300 lags (20000 Hz) and of the widest range's
// 321 lags.
const rowCase kRowCases[] = {
    {"voiced row", 240, 0.37f, 0.11f, 50.25f, 49.5f},
    {"ties at half-integers", 240, 2.0f, 1.0f, 20.0f, 20.0f},
    {"harmonic numbers past the caps", 240, 1.0f, 1.0f, 1.0f, 2.5f},
    {"at most one crossing", 240, 1e-3f, 4e-4f, 480.0f, 480.0f},
    {"silent channel", 240, 0.0f, 0.0f, 480.0f, 480.0f},
    {"silent envelope only", 240, 5.0f, 0.0f, 33.0f, 480.0f},
    {"rows of 300 lags", 300, 12.0f, 3.0f, 2.0f * 61.0f / 3.0f, 7.0f / 6.0f},
    {"rows of 321 lags", 321, 0.8f, 0.2f, 12.5f, 160.0f},
};

TEST(SingleUnitKernel, EqualsTheScalarFastPathOnEveryInstructionSet) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (int nChan : {64, 128}) {
      const singleUnitNet net = randomNetwork(static_cast<unsigned>(nChan));
      for (const rowCase& c : kRowCases) {
        const rowPair r = randomRows(7, c.maxLag, c.energy, c.envEnergy);
        const unitRows rows{r.acf, r.envAcf, c.zeroCross, c.envZeroCross};
        for (const pitchLagRange& range : kRanges)
          EXPECT_EQ(
              differingUnits(net, rows, nChan, range,
                             std::string(hwy::TargetName(target)) + ", " + std::to_string(nChan) +
                                 " channels, lags " + std::to_string(range.lo) + " to " +
                                 std::to_string(range.hi) + ", " + c.name),
              0);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The harmonic ratios come from a reciprocal instead of a division: the same floats for every
// zero-crossing value, including those that put a ratio exactly on a half-integer.
TEST(SingleUnitKernel, EqualsTheScalarFastPathForEveryZeroCrossingValue) {
  for (int maxLag : {240, 300}) {
    const std::vector<float> values = zeroCrossValues(maxLag);
    const rowPair r = randomRows(11, maxLag, 1.0f, 0.5f);
    for (int nChan : {64, 128}) {
      const singleUnitNet net = randomNetwork(3);
      int differing = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        // The envelope's value runs through the set in another order.
        const float envValue = values[(i * 7919) % values.size()];
        const unitRows rows{r.acf, r.envAcf, values[i], envValue};
        differing +=
            differingUnits(net, rows, nChan, kDefaultPitchLagRange,
                           std::to_string(nChan) + " channels, zero crossings " +
                               std::to_string(values[i]) + " and " + std::to_string(envValue));
      }
      EXPECT_EQ(differing, 0) << maxLag << " lags, " << nChan << " channels";
    }
  }
}

TEST(SingleUnitKernel, FillsOnlyTheMissingEntriesOfItsOwnRow) {
  const singleUnitNet net = randomNetwork(5);
  const rowPair r = randomRows(13, 321, 1.0f, 1.0f);
  const unitRows rows{r.acf, r.envAcf, 40.5f, 81.0f};
  for (const pitchLagRange& range : kRanges) {
    const int slots = range.probSlots();
    // Two rows: the kernel fills the first; the second (the next channel's) stays untouched.
    std::vector<float> probs(2 * slots, -2.0f);
    const int kept[] = {0, 1, 100, slots - 1};
    for (int s : kept) probs[s] = 0.25f;
    probs[7] = -1.0f;  // computed values reach -1 at most: not missing
    EXPECT_EQ(fillChannelProbabilities(net, rows, 128, range, probs.data()), slots - 5);
    for (int s : kept) EXPECT_EQ(probs[s], 0.25f) << "slot " << s;
    EXPECT_EQ(probs[7], -1.0f);
    for (int s = 0; s < slots; ++s) {
      EXPECT_GE(probs[s], -1.0f) << "slot " << s;
      EXPECT_LE(probs[s], 1.0f) << "slot " << s;
    }
    for (int s = slots; s < 2 * slots; ++s)
      ASSERT_EQ(probs[s], -2.0f) << "lags from " << range.lo << ", next row, slot " << s - slots;
  }
}

}  // namespace
