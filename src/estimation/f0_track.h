// The F0 track users read: one value per 10-ms frame with its voicing and a confidence, the
// table that harmex-f0, harmex-export track and the Python package write. Its values come from
// the target track over a harmex result, restricted to an F0 range.
#ifndef HARMEX_ESTIMATION_F0_TRACK_H
#define HARMEX_ESTIMATION_F0_TRACK_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "estimation/period_guard.h"
#include "estimation/track_selector.h"
#include "io/result_files.h"

/// One frame of the track; frame j is centred at (j + 1) * 10 ms.
struct f0Frame {
  double f0Hz = 0.0;        ///< Hz; 0 where the frame is unvoiced
  bool voiced = false;      ///< f0Hz > 0
  double confidence = 0.0;  ///< probability that the frame is voiced, 0 to 1
};
using f0Track = std::vector<f0Frame>;

/// The lag (samples at sampFreq Hz) nearest a voiced frame's F0.
inline int lagOfFrame(const f0Frame& f, int sampFreq) {
  return static_cast<int>(std::lround(sampFreq / f.f0Hz));
}

/// F0 range of a track, Hz. Without a wider request the analysis covers lags 40 to 280 at
/// 16000 Hz (kAnalysedRange); a request may reach 50 to 800 Hz (kSupportedRange), lags 20 to
/// 320, on the default path.
struct f0Range {
  double fminHz;
  double fmaxHz;
};
constexpr double kAnalysedFminHz = 16000.0 / kDefaultPitchLagRange.hi;
constexpr double kAnalysedFmaxHz = 16000.0 / kDefaultPitchLagRange.lo;
constexpr f0Range kAnalysedRange{kAnalysedFminHz, kAnalysedFmaxHz};
constexpr double kSupportedFminHz = 16000.0 / kHighestPitchLag;
constexpr double kSupportedFmaxHz = 16000.0 / kLowestPitchLag;
constexpr f0Range kSupportedRange{kSupportedFminHz, kSupportedFmaxHz};

/// Refuses (harmexError naming the option and the supported range) a range that is not
/// within kSupportedRange or whose floor is not below its ceiling.
void checkF0Range(const f0Range& range);

/// The F0 range lags lags.lo..lags.hi at sampFreq Hz cover.
f0Range f0RangeOfLags(const pitchLagRange& lags, int sampFreq);

/// Whether range asks for F0 beyond what the default range's lags cover (kAnalysedRange).
bool reachesBeyondDefaultRange(const f0Range& range);

/// The pitch lags a run searches to report F0 within range (checked first) at sampFreq Hz:
/// on the exact path kExactPitchLagRange always; on the default path kDefaultPitchLagRange,
/// widened to floor(sampFreq / fmax) .. ceil(sampFreq / fmin) where range reaches beyond
/// it (never narrower: a narrower range only restricts the track).
pitchLagRange lagRangeFor(const f0Range& range, int sampFreq, bool exact);

/// The track of a result: the learned selector (weights of weightsPath, empty: track.dat
/// where harmex finds its networks; signal: the samples analysed, or nullptr) gives each
/// frame's F0 and voicing, frames whose F0 lies outside range made unvoiced. Confidence:
/// with posterior (one frame per frame of the result), its confidence, the decoded
/// probability that the frame is voiced (calibrated on held-out speech); without it, the
/// selector's probability that the frame's best contour is the target's pitch.
f0Track f0TrackOfResult(const harmexResult& result, const std::vector<float>* signal,
                        const std::string& weightsPath, const f0Range& range, int sampFreq,
                        const f0Track* posterior = nullptr);

/// f0TrackOfResult with the selector's weights already read (weights for the result's channel
/// count, with or without the signal as signal is given); range is checked by withinRange,
/// after the selection.
f0Track f0TrackOfSelector(const harmexResult& result, const std::vector<float>* signal,
                          const trackSelectorWeights& weights, const f0Range& range, int sampFreq,
                          const f0Track* posterior = nullptr);

/// track with the frames whose F0 lies outside range made unvoiced (range checked first).
f0Track withinRange(f0Track track, const f0Range& range);

/// track (F0 at sampFreq Hz, one frame per summary of periods) with the voiced frames whose
/// period lies below the lags of range (periodBelowRange) unvoiced with confidence 0, and those
/// whose period is a fraction of their lag within range (periodDivisorWithinRange) given the
/// F0 of that period.
f0Track guardPeriods(f0Track track, const std::vector<periodSummary>& periods,
                     const pitchLagRange& range, int sampFreq);

/// track (F0 at sampFreq Hz, frame j centred at sample (j + 1) sampFreq / 100 of signal) with
/// the voiced frames whose signal repeats as well at a fraction of their lag
/// (signalPeriodWithinRange) given the F0 of that period; voicing and confidence stay.
f0Track guardSignalPeriods(f0Track track, const std::vector<float>& signal,
                           const pitchLagRange& range, int sampFreq);

/// "time_s,f0_hz,voiced,confidence", one row per frame: seconds with two decimals, F0 in Hz
/// with three (0 where unvoiced), voiced 0 or 1, confidence with four.
void writeF0Table(std::FILE* out, const f0Track& track);

/// Reads a table writeF0Table wrote, of numFrame rows. A file that cannot be opened, a header
/// or row of another form, values out of range (F0 negative or given where unvoiced, voiced
/// not 0 or 1, confidence outside 0 to 1) or another row count is refused with a harmexError
/// naming the file and the line.
f0Track readF0Table(const std::string& path, int numFrame);

#endif
