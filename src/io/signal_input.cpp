#include "io/signal_input.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/notes.h"
#include "common/sample_level.h"
#include "io/audio_input.h"
#include "io/file_util.h"
#include "io/input_stream.h"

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
  if (peak > 0.0f && peak < kUnitScaleLimit) {
    char magnitude[32];
    std::snprintf(magnitude, sizeof magnitude, "%g", static_cast<double>(peak));
    note(noteKind::warning,
         std::string(fileName) + ": warning: largest sample magnitude is " + magnitude +
             ": samples are used at their level, and this far below the 16-bit integer scale "
             "(full scale 32768) the results differ from those at that scale; multiply [-1, 1] "
             "samples by 32768");
  }
}

/// A directory opens like a file and reads as empty; taking it for a silent signal would hide
/// a mistyped argument.
void refuseDirectory(const char* fileName) {
  struct stat st;
  if (stat(fileName, &st) == 0 && S_ISDIR(st.st_mode))
    throw harmexError(std::string(fileName) + ": is a directory, not a signal file");
}

/// Largest sample magnitude accepted (16-bit scale, about 270 dB above full scale): a larger
/// value is a fault of the file rather than a recording. Normalised input is scaled to an RMS
/// of 1000 first.
constexpr float kMaxSampleMagnitude = 1e15f;

void refuseOutOfRange(const char* fileName, const float* samples, int n, int sampFreq) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(samples[i]) <= kMaxSampleMagnitude)) {
      char detail[160];
      std::snprintf(detail, sizeof detail,
                    ": sample %d (at %d Hz) is %g, beyond the +-%g the analysis handles", i + 1,
                    sampFreq, static_cast<double>(samples[i]),
                    static_cast<double>(kMaxSampleMagnitude));
      throw harmexError(fileName + std::string(detail));
    }
}

/// Says when the analysis takes the samples below their level (common/sample_level.h).
void noteIfLoud(const char* fileName, const float* samples, int n) {
  const float peak = peakMagnitude(samples, n);
  const int shift = levelShiftFor(peak);
  if (shift == 0) return;
  char text[200];
  std::snprintf(text, sizeof text,
                ": largest sample magnitude is %g, beyond the 16-bit integer scale (full scale "
                "32768): analysed at 2^-%d of its level",
                static_cast<double>(peak), shift);
  note(noteKind::info, fileName + std::string(text));
}

/// An empty input still gives the usual (empty) result; the note says why it is empty.
void warnIfEmpty(const char* fileName, int n) {
  if (n == 0)
    note(noteKind::warning, std::string(fileName) + ": warning: the input holds no samples");
}

}  // namespace

float* readSignal(const char* fileName, int sampFreq, bool normaliseRms, int* numSample) {
  refuseDirectory(fileName);
  inputStream in(fileName);
  std::unique_ptr<float[]> samples;
  if (signalFileKindOf(in) == signalFileKind::audio) {
    samples.reset(readAudioSignal(in, sampFreq, normaliseRms, numSample));
  } else {
    samples.reset(readSignalAsciiFloat(in, numSample, normaliseRms));
    if (!normaliseRms) warnIfUnitScale(fileName, samples.get(), *numSample);
  }
  if (!normaliseRms) {
    refuseOutOfRange(fileName, samples.get(), *numSample, sampFreq);
    noteIfLoud(fileName, samples.get(), *numSample);
  }
  warnIfEmpty(fileName, *numSample);
  return samples.release();
}
