/*
 * Brings samples to a level, and tests a stretch for variation in two passes, mean first.
 */
#include "periphery/input_conditioning.h"

const float* inputAtLevel(const float* x, int n, float levelScale, std::vector<float>& held) {
  // held keeps its old contents here.
  if (levelScale == 1.0f) return x;
  held.assign(x, x + n);
  for (float& v : held) v *= levelScale;
  return held.data();
}

bool holdsOscillation(const float* x, int n) {
  if (n == 0) return false;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i];
  const double mean = sum / n;
  double variation = 0.0;
  double square = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    variation += d * d;
    square += static_cast<double>(x[i]) * x[i];
  }
  // Without the first test, silence would pass as 0 >= 0.
  return square > 0.0 && variation >= kMinOscillationShare * square;
}
