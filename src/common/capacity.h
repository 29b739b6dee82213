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
/// Inclusive range of pitch lags the trained networks know, in samples at the analysis rate:
/// the exact path's range and the default path's unless a run asks for more.
constexpr int kMinPitchLag = 40;
constexpr int kMaxPitchLag = 280;
/// The widest range a run may search (F0 50 to 800 Hz at 16000 Hz).
constexpr int kLowestPitchLag = 20;
constexpr int kHighestPitchLag = 320;

/// The inclusive range of pitch lags a run searches, within kLowestPitchLag..kHighestPitchLag.
struct pitchLagRange {
  int lo = kMinPitchLag;
  int hi = kMaxPitchLag;
  /// Lags searched.
  constexpr int lags() const { return hi - lo + 1; }
  /// Floats per unit-probability row: lag 0 (a frame without pitch), then lo..hi; lags 1 to
  /// lo - 1 are not stored.
  constexpr int probSlots() const { return hi - lo + 2; }
  /// The row slot of a stored lag.
  constexpr int slotOf(int lag) const { return lag == 0 ? 0 : lag - (lo - 1); }
  constexpr bool holds(int lag) const { return lag >= lo && lag <= hi; }
  /// Whether the unit-probability rows hold a lag.
  constexpr bool isStoredLag(int lag) const { return lag == 0 || holds(lag); }
  constexpr bool operator==(const pitchLagRange& o) const { return lo == o.lo && hi == o.hi; }
  constexpr bool operator!=(const pitchLagRange& o) const { return !(*this == o); }
};
/// The range of the exact path, always, and the one the network files without ".wide" were
/// trained on.
constexpr pitchLagRange kExactPitchLagRange{kMinPitchLag, kMaxPitchLag};
/// The range of the default path when a run asks for none.
constexpr pitchLagRange kDefaultPitchLagRange{kMinPitchLag, kMaxPitchLag};
/// The widest range supported.
constexpr pitchLagRange kWidestPitchLagRange{kLowestPitchLag, kHighestPitchLag};
/// Whether a run of range reads the networks' and weights' ".wide" siblings (where present,
/// trained on the widest range): a range other than the one the plain files were trained on.
constexpr bool readsWideNetworks(const pitchLagRange& range) {
  return range != kExactPitchLagRange;
}
/// Lags per unit-probability row at most.
constexpr int kMaxProbLagSlots = kWidestPitchLagRange.probSlots();
/// Lags stored per correlogram row: the lags computed (15 ms: 300 at 20000 Hz, 240 at
/// 16000 Hz, or up to the run's highest pitch lag when that lies beyond) and zeros beyond
/// them, up to the highest pitch lag plus a vector of 16 floats that the unit probabilities
/// read past a row's last slot. This bounds the sampling rate to 22400 Hz.
constexpr int kFeatureLagCapacity = kHighestPitchLag + 16;
/// Whether the unit-probability rows of the default range hold a lag.
constexpr bool isStoredLag(int lag) { return kDefaultPitchLagRange.isStoredLag(lag); }
static_assert(kFeatureLagCapacity > kHighestPitchLag, "probabilities read lags up to the range");

#endif
