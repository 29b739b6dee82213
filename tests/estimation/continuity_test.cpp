// Pitch continuity, mask agreement and duplicate candidates.
#include <gtest/gtest.h>

#include <utility>

#include "estimation_fixture.h"

namespace {

using namespace estimationTest;

TEST(pitchContinuity, differenceBelowAFifthOfTheSmallerLag) {
  struct row {
    int a, b, expected;
  };
  // The limit is strict and follows the smaller lag: for 100 and 84 the difference 16 is below
  // 16.8, for 100 and 83 the difference 17 is not below 16.6. Two zero lags fail as well, since 0
  // is not below 0, so frames without pitch never continue each other.
  const row rows[] = {
      {100, 119, 1}, {100, 120, 0}, {100, 84, 1},  {100, 83, 0}, {40, 47, 1},
      {40, 48, 0},   {280, 279, 1}, {100, 100, 1}, {0, 0, 0},    {0, 5, 0},
  };
  auto vm = makeStore(1);
  for (const row& r : rows) {
    EXPECT_EQ(vm->checkPitchCon(r.a, r.b), r.expected) << r.a << " / " << r.b;
    EXPECT_EQ(vm->checkPitchCon(r.b, r.a), r.expected) << r.b << " / " << r.a;
  }
}

TEST(maskAgreement, commonUnitsMoreThanHalfOfEachMask) {
  typedef std::vector<std::pair<int, float>> units;
  struct row {
    const char* name;
    units x, y;
    int expected;
  };
  // Exactly half is not enough: two common units out of four fail. Empty masks fail for the same
  // reason, as 0 is not more than 0.
  const row rows[] = {
      {"two empty masks", {}, {}, 0},
      {"one empty mask", {{0, 1}, {1, 1}}, {}, 0},
      {"identical", {{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}, {2, 1}}, 1},
      {"2 of 3 and 2 of 3", {{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}, {3, 1}}, 1},
      {"2 of 2 but only 2 of 4", {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 0},
      {"3 of 3 and 3 of 5", {{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, 1},
      {"values of 0 or less are not units", {{0, 0.5f}, {1, -1}}, {{0, 0.5f}, {1, 0.5f}}, 0},
      {"channels from nChan on are ignored", {{0, 1}, {100, 1}}, {{0, 1}}, 1},
  };
  // With 64 channels, the unit at channel 100 in the last row lies outside the compared range.
  auto vm = makeStore(1, 64);
  for (const row& r : rows) {
    mask x, y;
    clearMask(x);
    clearMask(y);
    for (const auto& u : r.x) x[u.first] = u.second;
    for (const auto& u : r.y) y[u.first] = u.second;
    EXPECT_EQ(vm->checkMaskCon(x, y, 0), r.expected) << r.name;
    EXPECT_EQ(vm->checkMaskCon(y, x, 0), r.expected) << r.name;
    EXPECT_EQ(vm->checkMaskCon2(x, y, 0), r.expected) << r.name;
  }
}

TEST(duplicateCandidates, secondClearedWithinAVigesimalOfBothLags) {
  struct row {
    int first, second, kept;
  };
  // Both limits must hold strictly. For 100 and 105 the difference 5 is below 5.25 but not below
  // 5, so the second lag stays.
  const row rows[] = {
      {100, 104, 0}, {100, 105, 105}, {100, 96, 0}, {100, 95, 95}, {40, 41, 0},
      {40, 42, 42},  {100, 100, 0},   {0, 0, 0},    {0, 100, 100},  // nothing to duplicate
      {100, 0, 0},
  };
  // Each row becomes one frame of the same two tracks, so a single call covers the table.
  const int n = static_cast<int>(sizeof rows / sizeof rows[0]);
  auto vm = makeStore(n);
  std::vector<int> track1, track2;
  for (const row& r : rows) {
    track1.push_back(r.first);
    track2.push_back(r.second);
  }
  vm->removeDuplicate(track1.data(), track2.data());
  for (int f = 0; f < n; ++f) {
    EXPECT_EQ(track1[f], rows[f].first);
    EXPECT_EQ(track2[f], rows[f].kept) << rows[f].first << " / " << rows[f].second;
  }
}

}  // namespace
