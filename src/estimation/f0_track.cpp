/*
 * Turns the lag path picked by the track selector into one f0, voicing flag and confidence per
 * frame, and moves such tracks to and from a CSV table. Requested frequency ranges are validated
 * first and can widen the lag range of the analysis. Finished tracks are then limited to the range
 * or corrected by the two period guards, which take a track and return the changed one. A frame's
 * index is its only time reference, so every side input must match the track frame for frame.
 */
#include "estimation/f0_track.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/error.h"
#include "estimation/track_selector.h"
#include "io/result_tables.h"
#include "model/pitch.h"

namespace {

std::string hz(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Log odds of 0 give 0.5; large positive values approach 1 and large negative ones 0.
double logistic(double logOdds) { return 1.0 / (1.0 + std::exp(-logOdds)); }

}  // namespace

// The supported limits have a relative slack of 1e-9 for rounding, while fmin < fmax is strict, so
// an empty or single-point range is refused.
void checkF0Range(const f0Range& range) {
  const std::string supported =
      "the supported range is " + hz(kSupportedFminHz) + " to " + hz(kSupportedFmaxHz) + " Hz";
  // NaN fails every comparison, so it is refused with the out-of-range values.
  if (!(range.fminHz >= kSupportedFminHz * (1 - 1e-9)))
    failOn("fmin", hz(range.fminHz) + " Hz is below what the analysis covers: " + supported);
  if (!(range.fmaxHz <= kSupportedFmaxHz * (1 + 1e-9)))
    failOn("fmax", hz(range.fmaxHz) + " Hz is above what the analysis covers: " + supported);
  if (!(range.fminHz < range.fmaxHz))
    failOn("fmin", hz(range.fminHz) + " Hz is not below fmax (" + hz(range.fmaxHz) + " Hz)");
}

// Frequency is the inverse of lag, so the ends swap: at 16000 Hz, lags 40 to 200 give 80 to 400
// Hz.
f0Range f0RangeOfLags(const pitchLagRange& lags, int sampFreq) {
  return {static_cast<double>(sampFreq) / lags.hi, static_cast<double>(sampFreq) / lags.lo};
}

bool reachesBeyondDefaultRange(const f0Range& range) {
  // The tolerance of checkF0Range: the range's own ends, as printed, are within it.
  return range.fminHz < kAnalysedFminHz * (1 - 1e-9) || range.fmaxHz > kAnalysedFmaxHz * (1 + 1e-9);
}

// The exact path has one fixed lag range whatever was requested; otherwise the default range is
// only ever widened, never narrowed.
pitchLagRange lagRangeFor(const f0Range& range, int sampFreq, bool exact) {
  checkF0Range(range);
  if (exact) return kExactPitchLagRange;
  pitchLagRange lags = kDefaultPitchLagRange;
  if (!reachesBeyondDefaultRange(range)) return lags;
  // Rounding goes outwards so that both requested ends stay covered. The 1e-9 factors stop a
  // quotient just off a whole number from adding a lag: 39.9999999999 becomes 40, not 39.
  const int lo = static_cast<int>(std::floor(sampFreq / range.fmaxHz * (1 + 1e-9)));
  const int hi = static_cast<int>(std::ceil(sampFreq / range.fminHz * (1 - 1e-9)));
  lags.lo = std::clamp(std::min(lags.lo, lo), kLowestPitchLag, lags.lo);
  lags.hi = std::clamp(std::max(lags.hi, hi), lags.hi, kHighestPitchLag);
  return lags;
}

f0Track f0TrackOfResult(const harmexResult& result, const std::vector<float>* signal,
                        const std::string& weightsPath, const f0Range& range, int sampFreq,
                        const f0Track* posterior) {
  // Checked before the weights are located and read, so a bad range is reported first.
  checkF0Range(range);
  const std::string path = weightsPath.empty() ? locateNetworkFile(kTrackWeightsFile) : weightsPath;
  return f0TrackOfSelector(result, signal, readTrackWeights(path, result.nChan, signal != nullptr),
                           range, sampFreq, posterior);
}

f0Track f0TrackOfSelector(const harmexResult& result, const std::vector<float>* signal,
                          const trackSelectorWeights& weights, const f0Range& range, int sampFreq,
                          const f0Track* posterior) {
  const scoredTrack chosen = selectScoredTrack(result, signal, weights);
  const size_t frames = chosen.path.size();
  // The posterior is indexed by the result's frame numbers below, so the lengths must agree.
  if (posterior != nullptr && posterior->size() != frames)
    failOn("track", "the decoded confidence has " + std::to_string(posterior->size()) +
                        " frames, the result " + std::to_string(frames));
  f0Track track(frames);
  for (size_t j = 0; j < frames; ++j) {
    // Set before the unvoiced frames are skipped, so they carry a confidence too.
    track[j].confidence =
        posterior != nullptr ? (*posterior)[j].confidence : logistic(chosen.bestScore[j]);
    const int lag = chosen.path[j].lag;
    if (lag <= 0) continue;
    track[j].f0Hz = static_cast<double>(sampFreq) / lag;
    track[j].voiced = true;
  }
  return withinRange(std::move(track), range);
}

// Both ends are inclusive. A frame outside becomes unvoiced with f0 0 but keeps its confidence.
f0Track withinRange(f0Track track, const f0Range& range) {
  checkF0Range(range);
  for (f0Frame& f : track) {
    if (!f.voiced || (f.f0Hz >= range.fminHz && f.f0Hz <= range.fmaxHz)) continue;
    f.f0Hz = 0.0;
    f.voiced = false;
  }
  return track;
}

f0Track guardPeriods(f0Track track, const std::vector<periodSummary>& periods,
                     const pitchLagRange& range, int sampFreq) {
  if (periods.size() != track.size())
    failOn("track", "the guard has " + std::to_string(periods.size()) +
                        " summaries for a track of " + std::to_string(track.size()) + " frames");
  for (size_t j = 0; j < track.size(); ++j) {
    if (!track[j].voiced) continue;
    const int lag = lagOfFrame(track[j], sampFreq);
    // The whole frame is reset here, confidence included, and the divisor test is skipped because
    // no period is left to correct.
    if (periodBelowRange(periods[j], lag, range)) {
      track[j] = f0Frame{};
      continue;
    }
    const int divisor = periodDivisorWithinRange(periods[j], lag, range);
    // Dividing the period multiplies the frequency: lag 200 at 16000 Hz with divisor 2 turns 80 Hz
    // into 160 Hz.
    if (divisor > 0) track[j].f0Hz = static_cast<double>(sampFreq) * divisor / lag;
  }
  return track;
}

f0Track guardSignalPeriods(f0Track track, const std::vector<float>& signal,
                           const pitchLagRange& range, int sampFreq) {
  for (size_t j = 0; j < track.size(); ++j) {
    if (!track[j].voiced) continue;
    const int lag = lagOfFrame(track[j], sampFreq);
    const int period = signalPeriodWithinRange(signal, static_cast<int>(j), lag, range, sampFreq);
    // Without a positive period the frame keeps its f0; voicing and confidence stay as they are in
    // either case.
    if (period > 0) track[j].f0Hz = static_cast<double>(sampFreq) / period;
  }
  return track;
}

void writeF0Table(std::FILE* out, const f0Track& track) {
  std::fprintf(out, "time_s,f0_hz,voiced,confidence\n");
  for (size_t j = 0; j < track.size(); ++j)
    std::fprintf(out, "%.2f,%.3f,%d,%.4f\n", frameCentreSeconds(static_cast<int>(j)), track[j].f0Hz,
                 track[j].voiced ? 1 : 0, track[j].confidence);
}

namespace {

constexpr char kF0TableHeader[] = "time_s,f0_hz,voiced,confidence";

/// One row "time,f0,voiced,confidence" of frame j; false when it has another form or values
/// outside their range.
bool parseF0Row(const std::string& line, int j, f0Frame* f) {
  double t = 0.0;
  int voiced = 0;
  int used = 0;
  // %n stores the characters consumed and is not counted in the return value, so comparing it with
  // the line length rejects trailing text, even a carriage return.
  if (std::sscanf(line.c_str(), "%lf,%lf,%d,%lf%n", &t, &f->f0Hz, &voiced, &f->confidence, &used) !=
          4 ||
      static_cast<size_t>(used) != line.size())
    return false;
  f->voiced = voiced == 1;
  const bool f0Fits = f->voiced ? f->f0Hz > 0.0 : f->f0Hz == 0.0;
  // The table rounds times to two decimals, an error of up to 0.005 s, which the 0.006 tolerance
  // admits. A voiced flag such as 2 was read as false above and is refused here.
  return std::fabs(t - frameCentreSeconds(j)) < 0.006 && (voiced == 0 || voiced == 1) && f0Fits &&
         f->confidence >= 0.0 && f->confidence <= 1.0;
}

}  // namespace

f0Track readF0Table(const std::string& path, int numFrame) {
  std::ifstream in(path);
  if (!in) failOn(path, std::string("cannot open track file: ") + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line) || line != kF0TableHeader)
    failOn(path, std::string("line 1: not the header \"") + kF0TableHeader + "\"");
  f0Track track;
  while (std::getline(in, line)) {
    const int j = static_cast<int>(track.size());
    const std::string where = "line " + std::to_string(j + 2) + ": ";
    // Tested before parsing, so a surplus line is reported as such even when it is blank.
    if (j >= numFrame)
      failOn(path,
             where + "more rows than the " + std::to_string(numFrame) + " frames of the result");
    f0Frame f;
    if (!parseF0Row(line, j, &f))
      failOn(path,
             where + "not a row \"time_s,f0_hz,voiced,confidence\" of frame " + std::to_string(j));
    track.push_back(f);
  }
  if (static_cast<int>(track.size()) != numFrame)
    failOn(path, "ends after " + std::to_string(track.size()) + " rows: the result has " +
                     std::to_string(numFrame) + " frames");
  return track;
}
