// The bundled example (examples/mixture.txt, 16000 Hz) repeated to any length: the input of the
// stage benchmarks, so that each measures the same speech in noise at every length.
#ifndef HARMEX_BENCH_EXAMPLE_SIGNAL_H
#define HARMEX_BENCH_EXAMPLE_SIGNAL_H

#include <memory>
#include <vector>

#include "io/signal_input.h"

/// Sampling rate of the bundled example, Hz.
constexpr int kExampleSampFreq = 16000;

/// The example's samples repeated to n samples.
inline std::vector<float> exampleRepeated(int n) {
  int length = 0;
  std::unique_ptr<float[]> example(
      readSignal(HARMEX_SOURCE_DIR "/examples/mixture.txt", kExampleSampFreq, false, &length));
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = example[i % length];
  return x;
}

#endif
