// The networks of the fast arithmetic path: the same layers and sums as the exact
// evaluations in model/networks.h, with a single-precision sigmoid that compilers vectorise (a
// frame's single-unit networks run as one vector pass: model/single_unit_kernel.h). The
// multi-unit network sums its inputs in the exact evaluation's order, so that it equals the
// all-channel batch (model/multi_unit_layer.h) lane for lane. Results differ from the exact
// evaluations by rounding only (a few units in the last place of the sigmoid; see the agreement
// tests).
#ifndef HARMEX_MODEL_FASTNET_H
#define HARMEX_MODEL_FASTNET_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/networks.h"

/// Constants of fastExp, shared with its vector form in model/single_unit_kernel.cpp.
namespace fastExpConstant {
/// Arguments are clamped to [kLowest, kHighest].
constexpr float kLowest = -87.0f;
constexpr float kHighest = 88.0f;
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2High = 0.693145751953125f;  // ln 2 to 16 bits: n * kLn2High is exact
constexpr float kLn2Low = 1.42860682030941723e-6f;
constexpr float kRoundingShift = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
/// Taylor coefficients of e^r, highest degree first (Horner's order).
constexpr int kTerms = 7;
constexpr float kPolynomial[kTerms] = {1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f,
                                       0.5f,          1.0f,          1.0f};
}  // namespace fastExpConstant

/// e^x in single precision for x clamped to [-87, 88]: rounding to the nearest power of two,
/// then a degree-6 Taylor polynomial on the remainder (|r| <= ln 2 / 2, relative error below
/// 2e-7). No branches, so that loops over it vectorise.
inline float fastExp(float x) {
  using namespace fastExpConstant;
  // Value selects, which vectorise where comparisons are taken not to trap.
  x = x < kLowest ? kLowest : x;
  x = x > kHighest ? kHighest : x;
  const float shifted = x * kLog2e + kRoundingShift;
  const float n = shifted - kRoundingShift;
  const float r = (x - n * kLn2High) - n * kLn2Low;
  float p = kPolynomial[0];
  for (int k = 1; k < kTerms; ++k) p = p * r + kPolynomial[k];
  std::int32_t shiftedBits, pBits;
  std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
  std::memcpy(&pBits, &p, sizeof pBits);
  std::int32_t roundingBits;
  std::memcpy(&roundingBits, &kRoundingShift, sizeof roundingBits);
  pBits += (shiftedBits - roundingBits) * (1 << 23);
  float result;
  std::memcpy(&result, &pBits, sizeof result);
  return result;
}

/// The bipolar sigmoid 2 / (1 + e^(-2x)) - 1 in single precision.
inline float fastSigmoid(float x) { return 2.0f / (1.0f + fastExp(-2.0f * x)) - 1.0f; }

/// One single-unit network on one unit's inputs, with fastSigmoid.
float fastSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]);

/// One single-unit network on one unit's inputs with the given sigmoid: the evaluation of both
/// paths.
template <class Sigmoid>
inline float singleUnitNetWith(const singleUnitNet& net, const float in[kSingleUnitInputs],
                               Sigmoid sigmoid) {
  float out = net.outBias;
  for (int h = 0; h < kSingleUnitHidden; ++h) {
    float a = net.hidBias[h];
    for (int i = 0; i < kSingleUnitInputs; ++i) a = a + in[i] * net.inWeight[i][h];
    out = out + sigmoid(a) * net.outWeight[h];
  }
  return sigmoid(out);
}

/// The output of a multi-unit network from its two hidden sums, with the given sigmoid.
template <class Sigmoid>
inline float multiUnitOutput(float outBias, float outWeight0, float outWeight1, float a0, float a1,
                             Sigmoid sigmoid) {
  float out = outBias;
  out = out + sigmoid(a0) * outWeight0;
  out = out + sigmoid(a1) * outWeight1;
  return sigmoid(out);
}

/// One multi-unit network on nIn inputs with the given sigmoid, both hidden sums in input
/// order: the evaluation of both paths.
template <class Sigmoid>
inline float multiUnitNetWith(const multiUnitNet& net, const float* in, int nIn, Sigmoid sigmoid) {
  float a0 = net.hidBias[0];
  float a1 = net.hidBias[1];
  for (int i = 0; i < nIn; ++i) {
    a0 = a0 + in[i] * net.inWeight[i][0];
    a1 = a1 + in[i] * net.inWeight[i][1];
  }
  return multiUnitOutput(net.outBias, net.outWeight[0], net.outWeight[1], a0, a1, sigmoid);
}

/// One multi-unit network on nIn inputs, with fastSigmoid.
float fastMultiUnitNet(const multiUnitNet& net, const float* in, int nIn);

#endif
