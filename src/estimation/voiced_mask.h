// Joint estimation of pitch contours and their masks: per-frame pitch candidates, contours of
// continuous candidates, then up to 50 passes of growth, re-estimation, repair, exclusion of
// contested units, joining and octave-duplicate removal, and a final pruning.
#ifndef HARMEX_ESTIMATION_VOICEDMASK_H
#define HARMEX_ESTIMATION_VOICEDMASK_H

#include <array>
#include <cstdint>
#include <vector>

#include "estimation/period_guard.h"
#include "model/pitch.h"

/// Passes after which the iteration also stops when its re-estimations add no voiced frames.
constexpr int kPassesBeforeGrowthCheck = 20;
/// Passes of the iteration at most.
constexpr int kMaxPasses = 50;
/// Lags from 1 to this value (samples) count against a contour in the final pruning of the
/// default range (F0 of 320 Hz and more at 16000 Hz).
constexpr int kMaxPrunedLag = 50;
/// The pruning's limit for a range: kMaxPrunedLag for the specified lowest lag; a range reaching
/// higher F0 removes only contours pinned at its highest F0, its lowest lag. (A limit scaled
/// with the lowest lag, 25 for lags from 20, removed raised voices above 640 Hz whole: natural
/// recordings raised into 550 to 760 Hz kept 14 to 31 % of their frames, against 85 to 92 %.)
constexpr int prunedLagLimit(const pitchLagRange& range) {
  return range.lo < kMinPitchLag ? range.lo : kMaxPrunedLag;
}

/// Lags the pitch searches of the exact path's range cover, kMinPitchLag..kMaxPitchLag: the
/// range the networks and weights without ".wide" were trained on.
constexpr int kSearchedLags = kExactPitchLagRange.lags();
/// Lags the pitch searches of any range cover at most.
constexpr int kMostSearchedLags = kWidestPitchLagRange.lags();

/// A frame's summary correlograms at the searched lags: the mean over the channels of the
/// normalised response and envelope rows, in 127 steps from -1 to 1; and the mean unit
/// probability over the channels (negative values taken as 0), in 255 steps from 0 to 1.
/// Entry i is lag lo + i of the range summarised.
struct periodicitySummary {
  std::array<std::int8_t, kMostSearchedLags> acf{};
  std::array<std::int8_t, kMostSearchedLags> env{};
  std::array<std::uint8_t, kMostSearchedLags> prob{};
  /// Whether prob holds the frame's probabilities: they were all computed when its rows came.
  bool probSummarised = false;
};

/// The correlogram summaries (acf, env) of the rows of ff over nChan channels at the lags of
/// range. Each lag's sum adds the channels in order; the loops run along the rows, channel by
/// channel, as the rows are laid out.
void summarisePeriodicity(const frameFeature& ff, int nChan, const pitchLagRange& range,
                          periodicitySummary* out);

/// out[i]: the mean over nChan channels of max(0, the unit probability at lag lo + i), for the
/// lags of range, quantised to 255 steps from 0 to 1; rows[c]: channel c's probabilities from
/// lag lo on. Channels are added in order, lag by lag, running along each row.
void summariseProbabilities(const float* const* rows, int nChan, const pitchLagRange& range,
                            std::uint8_t* out);

/// Whether the iteration runs another pass after `passes` passes, given whether the last pass
/// changed any contour's track and how many voiced frames its re-estimations added in total.
bool continueIterating(int passes, int changed, int growth);

class voicedMask : public pitchMask {
 public:
  explicit voicedMask(featurePara params, analysisSettings settings = analysisSettings());
  ~voicedMask();

  void dtmPitchMask();
  void iterativePitchEst();

  // Initial estimation and contour formation.
  void initPitchEst();
  void convCont(int* track1, mask* masks1, int* track2, mask* masks2);
  void removeDuplicate(int* track1, int* track2);
  void switchCandidate(int* track1, mask* masks1, int* track2, mask* masks2);
  void findContour(int* track, mask* masks);
  int checkPitchCon(float a, float b);
  int checkMaskCon(const float* x, const float* y, int frame);

  // Contour refinement.
  void maskToPitch(int c);
  void reEstimatePitch(int c);
  void checkContour(int c);
  int checkMaskCon2(const float* x, const float* y, int frame);
  void developeContour(int c);
  void reDetermineMask(int c);
  /// Recomputes the masks of contour c over its recorded range, channel by channel in place.
  void recomputeMasks(int c);
  /// The same values, the frames evaluated together, in parallel on long contours (all
  /// probabilities computed).
  void recomputeMasksTogether(int c);
  /// Recomputes the mask row of frame f of contour c channel by channel in place; where
  /// keep[ch] <= 0 (keep not null) the unit's new value is 0 instead. rows, when not null,
  /// holds probabilities gathered for contour c (gatherContourRows).
  void recomputeFrameInPlace(int f, int c, const float* keep, const contourRows* rows);

  // Mask expansion and contour merging.
  void expandMask(int c);
  void mergeContour();
  int isOverlap(int a, int b);
  int isConnected(int a, int b);

  /// The final pruning by settings.pruning: removes every contour with a lag from 1 to
  /// prunedLagLimit(lagRange()) within its recorded range (anyFrame), or every contour more
  /// than half of whose voiced frames there have such lags (mostFrames).
  void pruneLowLags();
  /// Removes every contour most of whose voiced frames lie where the input does not oscillate
  /// (frameOscillates): a constant input's flat correlogram rows are no pitch. The default
  /// path's last step.
  void pruneContoursWithoutOscillation();

  /// The probabilities of unit row (frame, chan) as the estimation left them, from the range's
  /// lowest lag on (lag lo + i at i).
  const float* storedProbabilities(int frame, int chan) const {
    return unitProb + (static_cast<long>(frame) * nChan + chan) * probSlots() +
           settings.lagRange.slotOf(settings.lagRange.lo);
  }
  /// The mean unit probabilities of frame's searched lags (summariseProbabilities) as the plane
  /// holds them now.
  void summariseFrameProbabilities(int frame, std::uint8_t* out) const;

  int useIdealPitch;
  int* idealPitch;  ///< not owned

  int idealPitchLength;  ///< frames covered by idealPitch
  /// Every frame's summary correlograms and mean unit probabilities, kept while the rows pass
  /// (estimation runs only).
  std::vector<periodicitySummary> periodicity;
  /// On the default path, every frame's normalised summary correlogram, kept likewise for the
  /// guard of the F0 track against periods below the searched lags (empty on the exact path).
  std::vector<periodSummary> periods;

 protected:
  /// Makes room for the frames' summaries (estimation runs only) and has them made as the
  /// probabilities come (frameProbabilitiesReady), or here without networks.
  void framesReady(int first, int count) override;
  void frameProbabilitiesReady(int frame) override;
  /// Fills periodicity (and periods) for frame while its rows are held, with the mean unit
  /// probabilities where the networks have computed them: the decoded track's part of the
  /// feature stage, a step of its own so that its cost can be timed apart.
  void summariseFrame(int frame);

 private:
  /// The ideal lag of a frame, or 0 where the track has none usable (beyond its end, or
  /// outside the searched lags).
  int idealLagAt(int frame) const;
  /// First candidate of frame f with its mask, then the second from the units it leaves.
  void estimateCandidates(int frame, int* track1, mask* masks1, int* track2, mask* masks2);
  /// Frames from startFrame to endFrame of contour c with a lag but no reliable mark.
  int unreliableVoicedFrames(int c);
  /// Builds in the scratch record a candidate for frame f of contour c, voted for by the
  /// contour's units at its end frame g, and takes it on when it continues the contour.
  bool growInto(int c, int f, int g);
  /// Whether a contour other than c covers frame f with exactly this lag.
  bool lagTakenElsewhere(int c, int f, int lag);
  /// Copies the lags and masks of frames from..from+count-1 of a track into contour record k.
  void copyFrames(contour& k, const int* track, const mask* masks, int from, int count);
};

#endif
