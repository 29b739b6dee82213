// The butterflies of the radix-2 FFT, vectorised across independent butterflies of a stage.
// Every lane performs the same single-precision multiplications, subtractions and additions
// in the same order as a scalar loop, so results are bit-identical whatever the vector width
// the processor offers.
#ifndef HARMEX_DSP_BUTTERFLIES_H
#define HARMEX_DSP_BUTTERFLIES_H

#include <vector>

/// The twiddle factors u_0 .. u_(half-1) of one stage of half-length `half`.
struct stageTwiddles {
  std::vector<float> re;
  std::vector<float> im;
};

/// Runs the m decimation-in-time stages of a 2^m-point transform on bit-reversed re/im;
/// stages[l - 1] holds the twiddles of the stage combining transforms of 2^(l-1) points.
/// Each butterfly is t = b u, (a, b) <- (a + t, a - t).
void butterflyStages(float* re, float* im, int m, const stageTwiddles* stages);

#endif
