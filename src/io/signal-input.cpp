#include "io/signal-input.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "io/audio-input.h"
#include "io/file-util.h"

namespace {

/// harmex uses text samples at their own level. Its features are normalised correlations and
/// hardly depend on it, except far below the 16-bit integer scale, where the small constants
/// that keep the correlogram's normalisation finite in silence outweigh quiet channels' energy
/// and the results change. A largest magnitude below this suggests floats in [-1, 1], some
/// 90 dB below that scale.
constexpr float kUnitScaleLimit = 2.0f;

/// Warns once about a non-silent text signal that looks like [-1, 1] floats. Normalised
/// input is exempt: its scale is set by the reader.
void warnIfUnitScale(const char* fileName, const float* samples, int n) {
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) peak = std::fmax(peak, std::fabs(samples[i]));
  if (peak > 0.0f && peak < kUnitScaleLimit)
    std::fprintf(stderr,
                 "%s: warning: largest sample magnitude is %g: samples are used at their "
                 "level, and this far below the 16-bit integer scale (full scale 32768) the "
                 "results differ from those at that scale; multiply [-1, 1] samples by 32768\n",
                 fileName, static_cast<double>(peak));
}

/// A directory opens like a file and reads as empty; taking it for a silent signal would hide
/// a mistyped argument.
void refuseDirectory(const char* fileName) {
  struct stat st;
  if (stat(fileName, &st) == 0 && S_ISDIR(st.st_mode))
    throw harmexError(std::string(fileName) + ": is a directory, not a signal file");
}

}  // namespace

float* readSignal(const char* fileName, int sampFreq, bool normaliseRms, int* numSample) {
  refuseDirectory(fileName);
  if (signalFileKindOf(fileName) == signalFileKind::audio)
    return readAudioSignal(fileName, sampFreq, normaliseRms, numSample);
  float* samples = readSignalAsciiFloat(fileName, numSample, normaliseRms);
  if (!normaliseRms) warnIfUnitScale(fileName, samples, *numSample);
  return samples;
}
