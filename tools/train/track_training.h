// Training of the learned track selector: a logistic model of "this contour is the target's
// pitch at this frame" (within 10 % of the reference F0) fitted by Newton's method, then, from
// it, the linear part and the hidden units together by L-BFGS on the choice at each frame;
// then the transition costs and the voicing threshold of the Viterbi search chosen by
// coordinate search, all on results of harmex over training mixtures. Deterministic: sums run
// in a fixed order and threads only fill their own slots.
#ifndef HARMEX_TOOLS_TRAIN_TRACK_TRAINING_H
#define HARMEX_TOOLS_TRAIN_TRACK_TRAINING_H

#include <cstdio>
#include <vector>

#include "track-selector.h"

/// One analysed mixture: the selector's candidates and the reference lags (0: unvoiced).
struct trackExample {
  std::vector<std::vector<trackCandidate>> candidates;
  std::vector<int> ref;
  bool noiseFree = false;          ///< clean speech: the set whose false voicing is held down
  std::vector<trackPoint> simple;  ///< the simple rule's track, for comparison
  double weight = 1.0;             ///< of its frames in fitHiddenUnits
};

/// True when the candidate is within 10 % of the reference F0 at a reference-voiced frame.
bool isTargetCandidate(const trackCandidate& c, int refLag);

/// Logistic weights (kTrackFeatures, the first the bias) fitted by Newton's method with an L2
/// penalty `ridge` on all but the bias.
trackFeatureVector fitEmissionWeights(const std::vector<trackExample>& examples, double ridge);

/// The hidden units of the emission model, fitted with its linear part (started from
/// w->emission) by L-BFGS with an L2 penalty l2 on all but the biases, on the cross-entropy of
/// each candidate (choice false) or of the choice at each frame among its candidates and "none"
/// (choice true), each example's frames weighted by its weight, per candidate; the hidden
/// units start from small weights of a fixed seed.
void fitHiddenUnits(const std::vector<trackExample>& examples, double l2, bool choice, int threads,
                    trackSelectorWeights* w);

/// Frame counts of a track set against the references.
struct trackTally {
  long frames = 0, correct = 0;  ///< correct: within 10 % where voiced, unvoiced where not
  long voicedRef = 0, within10 = 0;
  long unvoicedRef = 0, falseVoiced = 0;
  long noiseFreeUnvoiced = 0, noiseFreeFalseVoiced = 0;
  void add(const trackTally& o);
};

/// Tally of the learned tracks of all examples under w (examples tallied on `threads` threads).
trackTally tallyTracks(const std::vector<trackExample>& examples,
                       const std::vector<std::vector<std::vector<double>>>& scores,
                       const trackSelectorWeights& w, int threads);

/// Tally of the examples' simple-rule tracks, and of their closest candidates (per frame the
/// candidate within 10 % of the reference if there is one: the best any selector can do).
trackTally tallySimpleRule(const std::vector<trackExample>& examples);
trackTally tallyClosest(const std::vector<trackExample>& examples);

/// Limits of the search of the transition costs and the threshold.
struct transitionSearch {
  int rounds = 3;
  bool hiddenUnits = true;  ///< fit the hidden units (else the emission model is linear)
  double hiddenL2 = 1e-4;   ///< L2 penalty of that fit, per candidate
  /// Train on the choice at each frame (a softmax over its candidates and "none") instead of
  /// each candidate on its own: closer to what the search does, and better on the
  /// development set (docs/evaluation.md).
  bool choiceLoss = true;
  /// Worth of a correct unvoiced frame against a voiced frame found within 10 %: below 1 the
  /// search favours finding the pitch over rejecting frames. Chosen among 1, 0.5, 0.35 and
  /// 0.25 on the development set (docs/evaluation.md): at 0.25 the learned track keeps the
  /// simple rule's DR10 overall and lowers VDE and FFE; at higher worths it unvoices more and
  /// falls below the simple rule's DR10 at -5 and 0 dB.
  double unvoicedWorth = 0.25;
  /// Largest share of false-voiced frames among the unvoiced frames of clean speech; 1 leaves
  /// the threshold where the search put it. (Holding clean speech to 5 % cost 7 to 8 points
  /// of DR10 on the training mixtures even with the signal features, so it is off by default.)
  double maxNoiseFreeFalseVoicing = 1.0;
};

/// Emission model (fitEmissionWeights, then fitHiddenUnits unless search.hiddenUnits is off),
/// then the costs and threshold that maximise the correct frames, with the
/// threshold raised until clean speech meets the false-voicing limit. Progress on log.
trackSelectorWeights trainTrackSelector(const std::vector<trackExample>& examples,
                                        const transitionSearch& search, int threads,
                                        std::FILE* log);

#endif
