/*
 * Builds the parameters of a run from a program's constant settings and turns argument text into
 * checked numbers. The settings passed in are left unchanged: a requested F0 range yields an
 * altered copy. makeFeaturePara takes nChan as it comes, so parseChannelCount has to vet it first.
 */
#include "programs/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/notes.h"

featurePara makeFeaturePara(const programSettings& settings, int nChan) {
  // Counts other than 64 and 128 share one set: iterative with 32 channels gets 0.985, 0.985 and
  // 0.75.
  const thresholdSet& t = nChan == 64    ? settings.thresholds64
                          : nChan == 128 ? settings.thresholds128
                                         : settings.thresholdsOther;
  featurePara p;
  p.gtPara = gammaTonePara{kLowCF, kHighCF, nChan, settings.sampFreq};
  p.envLowFreq = kEnvLowFreq;
  p.envHighFreq = kEnvHighFreq;
  p.envTransWidth = kEnvTransWidth;
  p.crossCorrThreshold = t.crossCorr;
  p.envCrossCorrThreshold = t.envCrossCorr;
  p.probThreshold = t.prob;
  return p;
}

programSettings settingsForF0Range(const programSettings& settings, const f0Range& range) {
  programSettings s = settings;
  s.analysis.lagRange = lagRangeFor(range, settings.sampFreq, settings.analysis.exact);
  return s;
}

void warnWhenExactNarrows(const programSettings& settings, const f0Range& range) {
  const f0Range covered = f0RangeOfLags(kExactPitchLagRange, settings.sampFreq);
  // The 1e-9 margin keeps rounding in the lag-to-Hz conversion from raising the warning: at a 100
  // Hz limit it is 1e-7 Hz.
  const bool beyond =
      range.fminHz < covered.fminHz * (1 - 1e-9) || range.fmaxHz > covered.fmaxHz * (1 + 1e-9);
  if (!settings.analysis.exact || !beyond) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "%s: warning: the exact path (HARMEX_EXACT=1) searches F0 from %g to %g Hz only",
                settings.name, covered.fminHz, covered.fmaxHz);
  note(noteKind::warning, text);
}

bool parseHz(const char* text, double* hz) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // strtod accepts "inf" and "nan" without setting errno, hence the isfinite test; end == text
  // catches text that holds no number.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
  *hz = v;
  return true;
}

namespace {

/// The whole argument as a decimal count; 0 (never accepted) for anything else: signs, blanks,
/// trailing characters and values beyond the int range included.
int wholeCount(const char* arg) {
  if (*arg < '0' || *arg > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(arg, &end, 10);
  // Compared while still a long: where long has 64 bits, 4294967360 (2^32 + 64) would otherwise be
  // cast to 64.
  if (errno != 0 || *end != '\0' || v > kMaxChannel) return 0;
  return static_cast<int>(v);
}

}  // namespace

int parseChannelCount(const programSettings& settings, const char* arg) {
  const int nChan = wholeCount(arg);
  const std::string refused =
      std::string(settings.name) + ": channel count '" + arg + "' not supported: use ";
  // The 0 that wholeCount returns for malformed text fails either test, so it needs no error of
  // its own.
  if (settings.networkCountsOnly) {
    if (nChan != 64 && nChan != 128) throw harmexError(refused + "64 or 128");
  } else if (nChan < 1 || nChan > kMaxChannel) {
    throw harmexError(refused + "1 to " + std::to_string(kMaxChannel));
  }
  return nChan;
}
