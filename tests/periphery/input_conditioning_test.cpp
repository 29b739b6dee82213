// What the front end takes from the input: the power of two that brings a loud signal within
// 16-bit full scale, the scaled samples, and whether a stretch oscillates at all.
#include "periphery/input_conditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/sample_level.h"

namespace {

// Full scale needs no shift; anything beyond it the smallest one that brings it within.
TEST(InputConditioning, LoudPeaksAreBroughtWithinFullScaleByTheSmallestPowerOfTwo) {
  struct shiftCase {
    float peak;
    int shift;
  };
  const shiftCase cases[] = {{0.0f, 0},     {32768.0f, 0},   {32769.0f, 1}, {65536.0f, 1},
                             {65537.0f, 2}, {8.475e13f, 32}, {1e15f, 35},   {3.4e38f, 113}};
  for (const shiftCase& c : cases) EXPECT_EQ(levelShiftFor(c.peak), c.shift) << c.peak;
  const std::vector<float> x = {3.0f, -70000.0f, 0.1f};
  EXPECT_EQ(levelScaleFor(x.data(), 3), 0.25f);
  std::vector<float> held;
  EXPECT_EQ(inputAtLevel(x.data(), 3, 1.0f, held), x.data());
  const float* scaled = inputAtLevel(x.data(), 3, 0.25f, held);
  EXPECT_EQ(std::vector<float>(scaled, scaled + 3), (std::vector<float>{0.75f, -17500.0f, 0.025f}));
}

// A constant, also with 16-bit rounding noise on it, does not oscillate; a tone at -55 dB on a
// DC does, and so does a tone alone.
TEST(InputConditioning, OnlyStretchesThatVaryAboutTheirMeanOscillate) {
  struct stretchCase {
    const char* name;
    double dc;
    double toneAmplitude;  ///< of a 200-Hz tone at 16000 Hz
    bool lsbNoise;         ///< +-1 alternating on every other sample
    bool oscillates;
  };
  const stretchCase cases[] = {
      {"digital silence", 0.0, 0.0, false, false},
      {"DC", 9830.4, 0.0, false, false},
      {"negative DC with 1-LSB noise", -9830.0, 0.0, true, false},
      {"tone 55 dB below a DC", 9830.0, 9830.0 * std::sqrt(2.0) * 0.00178, false, true},
      {"tone alone", 0.0, 1.0, false, true},
  };
  for (const stretchCase& c : cases) {
    std::vector<float> x(600);
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(c.dc + c.toneAmplitude * std::sin(2 * M_PI * 200.0 * i / 16000) +
                                (c.lsbNoise && i % 4 == 1 ? 1.0 : 0.0) -
                                (c.lsbNoise && i % 4 == 3 ? 1.0 : 0.0));
    EXPECT_EQ(holdsOscillation(x.data(), static_cast<int>(x.size())), c.oscillates) << c.name;
  }
  EXPECT_FALSE(holdsOscillation(nullptr, 0));
}

}  // namespace
