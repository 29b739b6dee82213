// The learned target-track selector: per frame one of the voiced contours of a harmex result,
// or none, chosen by dynamic programming over the frames (Viterbi). Each voiced contour at
// each frame gets a score from a small model (the mean of five, each a linear part and one
// layer of tanh units fitted from its own random start, since one fit's choices depend on its
// start by up to 1.6 points of DR10 at 0 dB SNR) of
// features the result files give (the contour's mask there, its length, position, mean and
// peak mask, mean unit count, lag stability and how often a stronger contour overlaps it, its
// F0 against the running median of a first track and against the other contours of the frame,
// its octave and third relations with them) and, when the analysed signal is given, the
// frame's energy and the signal's periodicity at the contour's lag and at half of it; "none"
// gets the voicing threshold. Paths pay for switching contours, for F0 jumps between them (per
// octave) and for every change of voicing. The weights are trained by hx-train-track and
// shipped as net/track.dat.
#ifndef HARMEX_ESTIMATION_TRACK_SELECTOR_H
#define HARMEX_ESTIMATION_TRACK_SELECTOR_H

#include <array>
#include <string>
#include <vector>

#include "io/result_files.h"
#include "io/result_tables.h"

/// Features of one contour at one frame; index 0 is the constant 1 (the model's bias). The
/// last kSignalFeatures come from the signal and are 0 without it.
constexpr int kTrackFeatures = 27;
constexpr int kSignalFeatures = 3;
using trackFeatureVector = std::array<double, kTrackFeatures>;

/// A voiced contour at a frame: a state the selector may choose.
struct trackCandidate {
  int contour;
  int lag;  ///< samples
  trackFeatureVector features;
};

/// Per frame, the contours voiced there in contour order, with their features. signal: the
/// samples harmex analysed (any scale), or nullptr.
std::vector<std::vector<trackCandidate>> trackCandidates(const harmexResult& result,
                                                         const std::vector<float>* signal);

/// Members of the emission model's ensemble, each a linear part and kMemberHidden tanh units
/// fitted from its own random start; the model holds their mean.
constexpr int kTrackMembers = 5;
constexpr int kMemberHidden = 8;
/// Hidden units of the emission model (tanh, beside its linear part): every member's.
constexpr int kTrackHidden = kTrackMembers * kMemberHidden;

struct trackSelectorWeights {
  /// Log-odds = emission . features + sum over h of hiddenOut[h] tanh(hiddenIn[h] . features);
  /// feature 0 is the constant 1, so it carries the biases.
  trackFeatureVector emission{};
  std::array<trackFeatureVector, kTrackHidden> hiddenIn{};
  std::array<double, kTrackHidden> hiddenOut{};
  double switchCost = 0.0;        ///< moving from one voiced contour to another
  double jumpCost = 0.0;          ///< per octave of F0 between the contours of such a move
  double voicingCost = 0.0;       ///< every change between voiced and unvoiced
  double voicingThreshold = 0.0;  ///< score of "no contour" at a frame
};

/// Floats of one block in the weights file: the emission weights, the hidden units' input
/// weights (unit by unit), their output weights, then the switch, jump and voicing costs and
/// the voicing threshold.
constexpr int kTrackBlockFloats = kTrackFeatures + kTrackHidden * (kTrackFeatures + 1) + 4;
/// The weights file holds four blocks: for the result files alone at 128, then 64 channels,
/// then for the result files and the signal at 128, then 64 channels.
constexpr int kTrackBlocks = 4;
constexpr int kTrackFileFloats = kTrackBlocks * kTrackBlockFloats;
/// The block of a channel count (64 or 128) with or without the signal.
int trackBlockIndex(int nChan, bool withSignal);
/// Name of the weights file among the network files.
constexpr char kTrackWeightsFile[] = "track.dat";

/// Weights of a larger magnitude are refused. The shipped file's largest is below 5, and the
/// features are of order 1: a weight of 1e4 already decides every frame on its own, so a larger
/// one is a fault of the file (a wrong scale or a diverged fit), not a model.
constexpr float kMaxTrackWeight = 1e4f;

/// Reads block trackBlockIndex(nChan, withSignal) of a weights file of little-endian float32
/// values (io/float_file.h). A file that is missing, not a regular file, of the wrong size or
/// holding a value that is not finite or beyond kMaxTrackWeight is refused with a harmexError
/// naming the file (and the value's position).
trackSelectorWeights readTrackWeights(const std::string& path, int nChan, bool withSignal);

/// Writes the blocks, in the order of trackBlockIndex, as readTrackWeights reads them; a file
/// that cannot be written is a harmexError naming it.
void writeTrackWeights(const std::string& path,
                       const std::array<trackSelectorWeights, kTrackBlocks>& blocks);

/// Log-odds that the candidate is the target's pitch.
double candidateScore(const trackSelectorWeights& w, const trackCandidate& c);

/// What a move from state a at one frame to state b at the next (nullptr: "none") counts
/// towards each of the path's costs: a change of voicing, or a switch between two different
/// contours with the octaves between their F0s; nothing for staying on a contour or unvoiced.
struct transitionCounts {
  double switches = 0.0, octaves = 0.0, voicingChanges = 0.0;
};
transitionCounts countTransition(const trackCandidate* a, const trackCandidate* b);

/// What a path pays for that move: the voicing cost for a change of voicing, the switch cost
/// plus the jump cost per octave between two different contours, nothing otherwise.
double transitionCost(const trackSelectorWeights& w, const trackCandidate* a,
                      const trackCandidate* b);

/// The best path through the candidates under the weights: one point per frame.
std::vector<trackPoint> viterbiTrack(const std::vector<std::vector<trackCandidate>>& candidates,
                                     const std::vector<std::vector<double>>& scores,
                                     const trackSelectorWeights& w);

/// The learned track of a result with, per frame, the best log-odds among its candidates
/// (-infinity at a frame without one).
struct scoredTrack {
  std::vector<trackPoint> path;
  std::vector<double> bestScore;
};
scoredTrack selectScoredTrack(const harmexResult& result, const std::vector<float>* signal,
                              const trackSelectorWeights& w);

/// The learned track of a result (signal: as for trackCandidates): candidates, scores, path.
std::vector<trackPoint> selectLearnedTrack(const harmexResult& result,
                                           const std::vector<float>* signal,
                                           const trackSelectorWeights& w);

/// The target track as `harmex-export track` gives it by default, and as every other front end
/// (the picture, the Python package) shows it: the learned selector with the weights of
/// weightsPath (empty: track.dat where harmex finds its networks), with the signal's features
/// when signal is given.
std::vector<trackPoint> defaultTargetTrack(const harmexResult& result,
                                           const std::vector<float>* signal,
                                           const std::string& weightsPath);

#endif
