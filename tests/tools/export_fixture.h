// Hand-made inputs for the export tests: result files in harmex's layout, harmonic complexes,
// and the signal-to-noise ratio of an estimate.
#ifndef HARMEX_TESTS_TOOLS_EXPORT_FIXTURE_H
#define HARMEX_TESTS_TOOLS_EXPORT_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/result_files.h"

namespace hxtest {

/// Writes the contours and masks of r as "<base>.<nChan>.pitch.dat" and
/// "<base>.<nChan>.mask.dat", in the formats harmex writes: the pitch file dense (a line of
/// every frame's lag per contour) or ranged (per contour "first last" and the lags from its
/// first to its last voiced frame).
inline void writeResultFiles(const std::string& base, const harmexResult& r, bool ranged = false) {
  std::FILE* p = std::fopen(pitchFileName(base, r.nChan).c_str(), "w");
  std::FILE* m = std::fopen(maskFileName(base, r.nChan).c_str(), "w");
  std::fprintf(p, "%s%d %d\n", ranged ? "ranges " : "", r.numContour(), r.numFrame);
  for (int i = 0; i < r.numContour(); ++i) {
    int first = r.numFrame, last = -1;
    for (int j = 0; j < r.numFrame; ++j)
      if (r.lag(i, j) > 0) {
        first = std::min(first, j);
        last = j;
      }
    if (ranged && last >= 0) std::fprintf(p, "%d %d ", first, last);
    for (int j = ranged ? first : 0; j <= (ranged ? last : r.numFrame - 1); ++j) {
      std::fprintf(p, "%d ", r.lag(i, j));
      if (r.lag(i, j) <= 0) continue;
      for (int c = 0; c < r.nChan; ++c) std::fprintf(m, "%6.4f ", r.mask(i, j, c));
      std::fprintf(m, "\n");
    }
    std::fprintf(p, "\n");
  }
  std::fclose(p);
  std::fclose(m);
}

/// A result of numContour contours each covering all numFrame frames, all unvoiced, masks 0.
inline harmexResult emptyResult(int nChan, int numFrame, int numContour) {
  harmexResult r;
  r.nChan = nChan;
  r.numFrame = numFrame;
  r.contours.resize(numContour);
  for (resultContour& k : r.contours) {
    k.lags.assign(numFrame, 0);
    k.masks.assign(static_cast<size_t>(numFrame) * nChan, 0.0f);
  }
  return r;
}

/// Harmonics of f0 up to maxHz, each with its own phase, at sampFreq Hz; harmonic k has the
/// amplitude amplitude / k^tilt on the 16-bit scale (tilt 1: falling 6 dB per octave, as in
/// voiced speech).
inline std::vector<float> harmonicComplex(double f0, double maxHz, double amplitude, double tilt,
                                          int n, int sampFreq) {
  std::vector<float> s(n, 0.0f);
  for (int k = 1; k * f0 <= maxHz; ++k) {
    const double a = amplitude / std::pow(k, tilt);
    for (int i = 0; i < n; ++i)
      s[i] += static_cast<float>(a * std::sin(2 * M_PI * k * f0 * i / sampFreq + 0.7 * k));
  }
  return s;
}

/// 10 log10(sum ref^2 / sum (est - ref)^2) over samples [first, last).
inline double snrDb(const std::vector<float>& ref, const std::vector<float>& est, size_t first,
                    size_t last) {
  double signal = 0.0, noise = 0.0;
  for (size_t i = first; i < last; ++i) {
    signal += static_cast<double>(ref[i]) * ref[i];
    const double d = static_cast<double>(est[i]) - ref[i];
    noise += d * d;
  }
  return 10.0 * std::log10(signal / noise);
}

inline void writeTextSignal(const std::string& path, const std::vector<float>& s) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (float x : s) std::fprintf(f, "%.4f\n", static_cast<double>(x));
  std::fclose(f);
}

}  // namespace hxtest

#endif
