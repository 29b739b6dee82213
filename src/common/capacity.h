// Fixed capacities and search ranges shared by every stage of the analysis.
//
// The analysis runs, per signal:
//   1. gammatone filterbank (periphery/gamma_tone): one time-aligned response per channel;
//   2. envelope: half-wave rectification and a 50-450 Hz FIR band pass (dsp/filter);
//   3. per 20-ms frame every 10 ms: normalised autocorrelation of response and envelope,
//      zero-crossing period estimates, adjacent-channel correlation (features/feature);
//   4. unit probabilities from the single-unit networks, masks from the multi-unit
//      networks, pitch from a mask (model/pitch.h);
//   5. initial contours, then iterative growth, re-estimation, repair, joining and
//      pruning of contours and masks (estimation/voiced_mask).
#ifndef HARMEX_COMMON_CAPACITY_H
#define HARMEX_COMMON_CAPACITY_H

/// Analysis frames per second: frames step by 10 ms (frame j is centred at (j + 1) * 10 ms).
constexpr int kFramesPerSecond = 100;
/// Samples of a frame's step at a sampling rate in Hz (160 at 16000 Hz).
constexpr int frameStepSamples(int sampFreq) { return sampFreq / kFramesPerSecond; }

/// Channels per per-channel array.
constexpr int kMaxChannel = 128;
/// Lags of the lag-energy scratch row of the correlogram computation.
constexpr int kMaxLagCapacity = 662;
/// Points per FFT scratch array of the correlogram.
constexpr int kMaxFftPoints = 2048;
/// Contour records allocated up front (the store grows beyond when needed).
constexpr int kInitialContourRecords = 100;
/// Inclusive range of pitch lags searched, in samples at the analysis rate.
constexpr int kMinPitchLag = 40;
constexpr int kMaxPitchLag = 280;
/// Lags stored per correlogram row: the lags computed (15 ms: 300 at 20000 Hz, 240 at
/// 16000 Hz) and, beyond them, zeros up to the largest pitch lag the unit probabilities read.
/// This bounds the sampling rate to 20066 Hz.
constexpr int kFeatureLagCapacity = 301;
/// Lags per unit-probability row: lag 0 (a frame without pitch) and every lag a pitch search
/// can ask for, kMinPitchLag..kMaxPitchLag. Lags 1 to kMinPitchLag - 1 are not stored.
constexpr int kProbLagCapacity = kMaxPitchLag - kMinPitchLag + 2;
/// Whether the unit-probability rows hold a lag.
constexpr bool isStoredLag(int lag) {
  return lag == 0 || (lag >= kMinPitchLag && lag <= kMaxPitchLag);
}
static_assert(kFeatureLagCapacity > kMaxPitchLag, "probabilities read correlogram lags up to 280");

#endif
