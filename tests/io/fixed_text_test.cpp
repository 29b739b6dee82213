// Fixed-point text of floats against printf itself: the same characters for the formats the
// result files and dumps use, over random values of every magnitude, exact ties between two
// decimals (printf rounds them to even), carries into a new digit, negative zero and values
// that round to it, and the values printf has to print itself (huge, infinite, not a number).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/fixed_text.h"

namespace {

struct format {
  int decimals;
  int width;
};
const format kFormats[] = {{4, 6}, {6, 0}, {0, 3}, {2, 9}};

std::string printed(float value, const format& f) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%*.*f|", f.width, f.decimals, static_cast<double>(value));
  return buffer;
}

std::string appended(float value, const format& f) {
  std::string text;
  appendFixed(text, value, f.decimals, f.width, '|');
  return text;
}

std::vector<float> testValues() {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               0.99995f,
                               -0.99995f,
                               9.999995f,
                               0.00005f,
                               -0.00005f,
                               1e-30f,
                               -1e-30f,
                               0.5f,
                               2.5f,
                               1e10f,
                               -3e12f,
                               1e17f,
                               -3.4e38f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  // Multiples of 1/64 and 1/2048 fall exactly halfway between decimals.
  for (int k = -300; k <= 300; ++k) {
    values.push_back(static_cast<float>(k) / 64.0f);
    values.push_back(static_cast<float>(k) / 2048.0f);
  }
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 45);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(unit(gen));
    values.push_back(std::ldexp(unit(gen), exponent(gen)));
  }
  return values;
}

TEST(FixedText, WritesWhatPrintfWrites) {
  const std::vector<float> values = testValues();
  for (const format& f : kFormats) {
    int differing = 0;
    for (float v : values) {
      if (appended(v, f) == printed(v, f)) continue;
      if (++differing <= 5)
        ADD_FAILURE() << "%" << f.width << "." << f.decimals << "f of " << std::hexfloat << v
                      << ": " << appended(v, f) << " instead of " << printed(v, f);
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(FixedText, AppendsToWhatIsThere) {
  std::string text = "a ";
  appendFixed(text, 0.25f, 4, 6, ' ');
  appendFixed(text, -0.125f, 6);
  EXPECT_EQ(text, "a 0.2500 -0.125000");
}

}  // namespace
