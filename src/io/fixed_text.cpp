#include "io/fixed_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

/// Scaled magnitudes from which the digits go through printf (beyond 2^53 doubles skip integers).
constexpr double kLargestScaled = 9e15;

/// Integers up to 2^24 are exact in float.
constexpr double kExactFloatIntegers = 16777216.0;

}  // namespace

// A float has 24 significant bits and 10^6 needs 20, so |value| 10^decimals is exact in double;
// rounding it to the nearest integer, ties to even, is then printf's rounding of the decimal.
void appendFixed(std::string& text, float value, int decimals, int width, char after) {
  const double scaled =
      std::fabs(static_cast<double>(value)) * static_cast<double>(kPowersOfTen[decimals]);
  if (!(scaled < kLargestScaled)) {
    char buffer[64];  // the widest float in fixed point: a sign, 39 digits and 6 decimals
    const int n =
        std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, static_cast<double>(value));
    text.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
  } else {
    const std::int64_t n = static_cast<std::int64_t>(std::nearbyint(scaled));
    std::int64_t whole = n / kPowersOfTen[decimals];
    std::int64_t fraction = n % kPowersOfTen[decimals];
    char reversed[32];
    int length = 0;
    for (int i = 0; i < decimals; ++i, fraction /= 10)
      reversed[length++] = static_cast<char>('0' + fraction % 10);
    if (decimals > 0) reversed[length++] = '.';
    do {
      reversed[length++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole > 0);
    if (std::signbit(value)) reversed[length++] = '-';
    if (width > length) text.append(static_cast<size_t>(width - length), ' ');
    for (int i = length - 1; i >= 0; --i) text.push_back(reversed[i]);
  }
  if (after != 0) text.push_back(after);
}

void writeFixedLine(std::FILE* f, const float* values, int n, int decimals, int width) {
  thread_local std::string line;
  line.clear();
  for (int i = 0; i < n; ++i) appendFixed(line, values[i], decimals, width, ' ');
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), f);
}

// Below 2^24 the scaled integer n and 10^decimals are exact floats, and IEEE division rounds
// n / 10^decimals correctly, as strtof rounds the decimal text n / 10^decimals: the two agree.
float fixedRoundTrip(float value, int decimals) {
  const double scaled =
      std::fabs(static_cast<double>(value)) * static_cast<double>(kPowersOfTen[decimals]);
  if (!(scaled < kExactFloatIntegers)) {
    std::string text;
    appendFixed(text, value, decimals);
    return std::strtof(text.c_str(), nullptr);
  }
  const float n = static_cast<float>(std::nearbyint(scaled));
  return std::copysign(n / static_cast<float>(kPowersOfTen[decimals]), value);
}
