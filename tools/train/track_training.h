// Training of the learned track selector: a logistic model of "this contour is the target's
// pitch at this frame" (within 10 % of the reference F0) fitted by Newton's method, then, from
// it, the linear part and the hidden units together by L-BFGS on the choice at each frame;
// then the transition costs and the voicing threshold of the Viterbi search chosen by
// coordinate search and, optionally, everything fitted together on whole paths (a linear-chain
// model over the search's lattice) and searched again, all on results of harmex over training
// mixtures. Deterministic: sums run in a fixed order and threads only fill their own slots.
#ifndef HARMEX_TOOLS_TRAIN_TRACK_TRAINING_H
#define HARMEX_TOOLS_TRAIN_TRACK_TRAINING_H

#include <cstdio>
#include <vector>

#include "estimation/track_selector.h"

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

/// The hidden units of the emission model: kTrackMembers members, each fitted with its own
/// linear part (started from w->emission) by L-BFGS with an L2 penalty l2 on all but the
/// biases, on the cross-entropy of each candidate (choice false) or of the choice at each frame
/// among its candidates and "none" (choice true), each example's frames weighted by its
/// weight, per candidate, its units started from small weights of its own fixed seed; w
/// becomes their mean (the linear parts averaged, each member's output weights divided by
/// kTrackMembers).
void fitHiddenUnits(const std::vector<trackExample>& examples, double l2, bool choice, int threads,
                    trackSelectorWeights* w);

/// Per frame, the states a path may take there: one flag per candidate, then one for "none".
using latticeStates = std::vector<std::vector<char>>;

/// Sums over the paths through the candidates of an example: one state per frame (one of its
/// candidates, scored by `scores`, or "none", scored by the voicing threshold), each move
/// between frames charged as transitionCost charges it, a path's score the sum of its states'
/// scores minus the sum of its moves' costs: what viterbiTrack maximises.
struct latticeSums {
  double logPartition = 0.0;  ///< log of the sum of exp(path score) over the paths
  /// Per frame and state (the candidates, then "none"), the probability that a path takes it
  /// when paths are drawn in proportion to exp(score).
  std::vector<std::vector<double>> posterior;
  /// Expected number of moves between two contours, of octaves over those moves, and of
  /// changes of voicing, under the same distribution.
  double switches = 0.0, octaves = 0.0, voicingChanges = 0.0;
};

/// Forward-backward in log space over the paths that take only allowed states (allowed null:
/// every path); every frame must allow at least one state.
latticeSums sumLatticePaths(const std::vector<std::vector<trackCandidate>>& candidates,
                            const std::vector<std::vector<double>>& scores,
                            const trackSelectorWeights& w, const latticeStates* allowed);

/// The states consistent with the reference: at a reference-voiced frame the candidates within
/// 10 % of it, at a reference-unvoiced frame "none"; at a reference-voiced frame no candidate
/// reaches, every state (what the path does there is no fault of the selector, and the frame
/// still ties its neighbours together).
latticeStates referenceStates(const trackExample& ex);

/// Settings of the sequence-level fit of the emission model with the path's costs.
struct sequenceFit {
  double l2 = 1e-4;  ///< L2 penalty per candidate on the emission model's weights but biases
  /// Every state a path may not take at a frame has its score raised by this much in the sum
  /// over all paths (times the worth of a correct unvoiced frame where the reference is
  /// unvoiced), so the fit keeps the right path ahead by a margin as large as what a wrong
  /// state there costs the search's criterion; 0: the plain likelihood of the right paths.
  double margin = 1.0;
  double unvoicedWorth = 0.25;  ///< as transitionSearch::unvoicedWorth
  /// Above 0, the reference paths may also be voiced at a reference-unvoiced frame, each such
  /// frame lowering their score by this much: a false voicing then costs the fit at most this
  /// much, which lets it favour finding the pitch, as the search's worth of an unvoiced frame
  /// does; 0: the reference paths are unvoiced there.
  double unvoicedPenalty = 0.0;
  int iterations = 100;  ///< of L-BFGS at most
  int threads = 1;
};

/// The parameters the sequence fit moves, as one vector: the emission model's (the linear
/// part, the hidden units' inputs unit by unit, their outputs), then the switch, jump and
/// voicing costs, each as the inverse softplus of itself (costs below 1e-3 raised to it), so
/// that every vector stands for costs >= 0, and last the voicing threshold.
std::vector<double> sequenceParameters(const trackSelectorWeights& w);
trackSelectorWeights sequenceWeights(const std::vector<double>& p);

/// The loss the sequence fit minimises at parameters p: over the examples, weight times (the
/// log of the sum over all paths, scores raised by the margins, minus the log of the sum over
/// the paths through referenceStates), divided by the number of candidates, plus the L2
/// penalty. Its gradient goes into gradient (p's size). Examples are summed in their order on
/// any number of threads.
double sequenceLoss(const std::vector<trackExample>& examples, const std::vector<double>& p,
                    const sequenceFit& fit, std::vector<double>* gradient);

/// Minimises sequenceLoss by L-BFGS, starting from *w.
void fitSequence(const std::vector<trackExample>& examples, const sequenceFit& fit,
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
  /// After the search, fit the emission model and the path's costs together on whole paths
  /// (fitSequence, started from the weights found so far), then search again from where that
  /// fit left them: the costs and the threshold, only the threshold, or nothing.
  bool sequence = false;
  enum class retune { everything, threshold, nothing };
  retune sequenceRetune = retune::everything;
  double sequenceMargin = 1.0;           ///< sequenceFit::margin
  double sequenceUnvoicedPenalty = 0.0;  ///< sequenceFit::unvoicedPenalty
  int sequenceIterations = 100;          ///< sequenceFit::iterations
};

/// Emission model (fitEmissionWeights, then fitHiddenUnits unless search.hiddenUnits is off),
/// then the costs and threshold that maximise the correct frames, then (search.sequence) the
/// sequence fit and the search again, with the threshold raised until clean speech meets the
/// false-voicing limit. Progress on log.
trackSelectorWeights trainTrackSelector(const std::vector<trackExample>& examples,
                                        const transitionSearch& search, int threads,
                                        std::FILE* log);

#endif
