// The guard of the F0 track against periods shorter than the lag reported: a periodic signal
// whose true period lies below the lowest lag searched (a tone or voice above the range's
// highest F0), or falls between the lags at the top of the range, still gives the searches a
// lag, a whole multiple k of its period, since every multiple of a period is one too. Such a
// frame's summary correlogram is nearly as strong at the fraction L / k of the reported lag L as at
// L itself. A voice at L is not: its harmonics in different channels disagree at a fraction of its
// period, so their mean there is weak.
// A second test looks at the signal itself: where a voice's channels above its low harmonics
// repeat only every second or third period (a rough voice, or one raised by re-spacing its
// periods), the summary, which weighs every channel alike, is strongest at that multiple, while
// the signal, whose energy the low harmonics carry, repeats best at the period.
#ifndef HARMEX_ESTIMATION_PERIOD_GUARD_H
#define HARMEX_ESTIMATION_PERIOD_GUARD_H

#include <array>
#include <cstdint>
#include <vector>

#include "common/capacity.h"
#include "features/feature.h"

/// A frame's normalised summary correlogram: per lag the mean over the frame's active
/// channels of each channel's response row divided by its value at lag 0, in 127 steps from
/// -1 to 1, at lags 0 .. kHighestPitchLag (0 beyond the lags computed). Active channels carry
/// at least kActiveChannelShare of the energy (row value at lag 0) of the loudest: the
/// channels that the frame's sound reaches rather than the noise floor.
struct periodSummary {
  std::array<std::int8_t, kHighestPitchLag + 1> acf{};
};
/// 30 dB below the loudest channel.
constexpr float kActiveChannelShare = 1e-3f;

/// The summary of the rows of ff over nChan channels at lags 0 .. rowLags - 1.
void summarisePeriods(const frameFeature& ff, int nChan, int rowLags, periodSummary* out);

/// Fractions L / k of a reported lag L the guard looks at: k = 2 .. kLargestDivisor.
constexpr int kLargestDivisor = 5;
/// The summary at L / k must reach this share of the summary at L ...
constexpr double kFractionShare = 0.9;
/// ... and this value itself, for the frame's period to be taken for L / k.
constexpr double kFractionStrength = 0.6;

/// The summary of s at the fractional lag x (linear between the neighbouring lags), -1 to 1.
double summaryAt(const periodSummary& s, double x);

/// Whether the frame whose summary is s and whose reported lag is lag has its period at a
/// fraction lag / k (k = 2 .. kLargestDivisor) below range.lo: the summary there at least
/// kFractionShare of that at lag and at least kFractionStrength.
bool periodBelowRange(const periodSummary& s, int lag, const pitchLagRange& range);

/// The same test at the fractions within range (lag / k at least range.lo), with the summary
/// there interpolated by a windowed sinc rather than linearly: the largest k
/// (2 .. kLargestDivisor) whose fraction passes it, the frame's period then being lag / k
/// rather than lag (a voice above about 700 Hz, where a lag step is 5 % of the period and the
/// searches take its double); 0 where none does.
int periodDivisorWithinRange(const periodSummary& s, int lag, const pitchLagRange& range);

/// Normalised correlation of the signal x (any scale, sampFreq Hz) with itself lag samples later,
/// over the samples within kPeriodicityHalfWidthSteps frame steps of frame j's centre; 0 where
/// that window holds no energy.
double signalPeriodicity(const std::vector<float>& x, int j, int lag, int sampFreq);
/// 20 ms: one period of 50 Hz on either side of the frame's centre.
constexpr int kPeriodicityHalfWidthSteps = 2;

/// The signal test: a frame whose signal repeats at its reported lag L (its best periodicity
/// within kSignalLagReach of L at least kSignalPeriodicity: the frame is the voice's, not the
/// noise's) and at least as well near a fraction L / k (k = 2 .. kLargestSignalDivisor, within
/// kSignalFractionReach of it and within range) has its period at that fraction.
constexpr double kSignalPeriodicity = 0.8;
constexpr int kLargestSignalDivisor = 3;
constexpr double kSignalLagReach = 0.03;
constexpr double kSignalFractionReach = 0.07;

/// The lag near a fraction of lag where frame j of x passes the signal test (of the fractions
/// passing, the one where the signal repeats best; the half on a tie), 0 where none does.
int signalPeriodWithinRange(const std::vector<float>& x, int j, int lag, const pitchLagRange& range,
                            int sampFreq);

#endif
