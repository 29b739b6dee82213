// Reproducible pseudo-random values for tests that fill weights, probabilities and masks.
#ifndef HARMEX_TESTS_SUPPORT_VALUE_SEQUENCE_H
#define HARMEX_TESTS_SUPPORT_VALUE_SEQUENCE_H

namespace hxtest {

/// A linear congruential sequence of values in [-scale, scale).
class valueSequence {
 public:
  explicit valueSequence(unsigned seed) : state_(seed) {}
  float next(float scale) {
    state_ = state_ * 1664525u + 1013904223u;
    return scale * (static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f);
  }

 private:
  unsigned state_;
};

}  // namespace hxtest

#endif
