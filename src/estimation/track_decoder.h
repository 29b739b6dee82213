// The decoded F0 track: per 10-ms frame an F0 over every lag the analysis searches (40 to 280
// samples unless the run asks for a wider range) or "unvoiced", found by a Viterbi search over the
// whole signal, with the posterior probability that the frame is voiced (forward-backward) as its
// confidence. Each voiced state is scored from the analysis' own evidence at its lag: the unit
// probabilities summed over the frame's channels, the summaries of the response and envelope
// correlograms (also at half the lag, against subharmonics), the contours there with the learned
// selector's log-odds and their masks, the frame's energy and cross-channel agreement; "unvoiced"
// scores 0. Moves cost in proportion to the octaves between the lags of two voiced frames and a
// fixed amount per change of voicing. Weights: net/decoder.dat, fitted by hx-train-decoder.
#ifndef HARMEX_ESTIMATION_TRACK_DECODER_H
#define HARMEX_ESTIMATION_TRACK_DECODER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "estimation/f0_track.h"
#include "estimation/voiced_mask.h"

struct trackSelectorWeights;

/// Voiced states of the range the weights are fitted on (the exact path's); a run of another
/// range has one per lag it searches, kMostDecoderLags at most.
constexpr int kDecoderLags = kSearchedLags;
constexpr int kMostDecoderLags = kMostSearchedLags;
/// Contours of a frame that the evidence keeps (the strongest by the selector's log-odds).
constexpr int kFrameContours = 4;

/// A contour voiced at a frame.
struct contourEvidence {
  std::int16_t lag = 0;    ///< samples
  float logOdds = 0.0f;    ///< the selector's log-odds that it is the target's pitch here
  float maskShare = 0.0f;  ///< share of the frame's channels in its mask
};

/// What the decoder knows of one frame (about 960 bytes). Values per lag are quantised: the
/// mean unit probability over the channels in 255 steps from 0 to 1, the correlogram
/// summaries (mean normalised row value over the channels) in 127 steps from -1 to 1; entry i
/// is lag minLag + i, for the numLags lags of the run's range.
struct decoderFrame {
  int minLag = kMinPitchLag;
  int numLags = kDecoderLags;
  std::array<std::uint8_t, kMostDecoderLags> prob{};
  std::array<std::int8_t, kMostDecoderLags> acf{};
  std::array<std::int8_t, kMostDecoderLags> env{};
  float energy = 0.0f;        ///< dB re the loudest frame of the segment / 60, down to -1.5
  float crossCorr = 0.0f;     ///< mean over adjacent channel pairs
  float envCrossCorr = 0.0f;  ///< likewise, of the envelopes
  int numContours = 0;
  std::array<contourEvidence, kFrameContours> contours{};
};

/// Features of a voiced state; index 0 is the constant 1.
constexpr int kDecoderFeatures = 19;
using decoderFeatureVector = std::array<double, kDecoderFeatures>;

/// Per-frame values the features of every lag of a frame share.
struct frameSummary {
  double maxProb = 0.0, maxAcf = 0.0;
};
frameSummary summariseFrame(const decoderFrame& e);

/// The features of the voiced state at lag index i (lag e.minLag + i) of frame e.
void decoderFeatures(const decoderFrame& e, const frameSummary& s, int i,
                     decoderFeatureVector* phi);

struct decoderWeights {
  decoderFeatureVector emission{};  ///< score of a voiced state = emission . features
  double octaveCost = 0.0;          ///< per octave between the lags of consecutive voiced frames
  double voicingCost = 0.0;         ///< per change between voiced and unvoiced
  double posteriorScale = 1.0;      ///< scores and costs times this in forward-backward
};

/// Floats of one block of the weights file: emission, then the two costs and the scale.
constexpr int kDecoderBlockFloats = kDecoderFeatures + 3;
/// Blocks: 128, then 64 channels.
constexpr int kDecoderBlocks = 2;
constexpr char kDecoderWeightsFile[] = "decoder.dat";

/// Reads the block of nChan (64 or 128) of a file of little-endian float32 values
/// (io/float_file.h); a file that
/// is missing, not regular, of the wrong size or holding a value that is not finite is refused
/// (harmexError naming the file).
decoderWeights readDecoderWeights(const std::string& path, int nChan);
/// Writes the blocks (128, then 64 channels); a file that cannot be written is a harmexError
/// naming it.
void writeDecoderWeights(const std::string& path,
                         const std::array<decoderWeights, kDecoderBlocks>& blocks);

/// The scores of the voiced states of frame e (e.numLags values, lag order).
void emissionScores(const decoderFrame& e, const decoderWeights& w, float* scores);

/// Viterbi search and forward-backward over frames of n voiced states at sorted positions
/// (octaves: log2 of the lag) plus one unvoiced state (index n), fed a segment at a time. A
/// move between voiced states i and k costs octaveCost |pos_i - pos_k|, a change of voicing
/// voicingCost. Both recursions are linear in n per frame: the cost is additive along the
/// sorted positions, so the best (or summed) predecessor of every state comes from one sweep
/// up and one down. The best path is exact over the whole signal (backpointers, two bytes per
/// state and frame); the posteriors of a segment's frames weigh what precedes it in full and
/// the frames of the segment itself, not later segments (cuts fall into pauses).
class latticeDecoder {
 public:
  latticeDecoder(std::vector<double> positions, double octaveCost, double voicingCost,
                 double posteriorScale);
  /// Appends `frames` frames; scores[f * (n + 1) + s] is the score of state s at frame f.
  void addSegment(const std::vector<float>& scores, int frames);
  /// The best path's state per frame (n: unvoiced).
  std::vector<int> bestPath() const;
  /// Its score: the sum of its states' scores minus the costs of its moves.
  double bestScore() const;
  /// Per frame, the posterior probability of the voiced states together.
  const std::vector<double>& voicedPosterior() const { return voicedPosterior_; }
  int numStates() const { return n_; }

 private:
  /// out[i] = max over voiced k of in[k] - cost |pos_i - pos_k|, arg[i] its k.
  void bestPredecessors(const std::vector<double>& in, double cost, std::vector<double>* out,
                        std::vector<int>* arg) const;
  /// out[i] = sum over voiced k of in[k] exp(-posteriorScale octaveCost |pos_i - pos_k|).
  void summedPredecessors(const std::vector<double>& in, std::vector<double>* out) const;

  int n_;
  std::vector<double> pos_;
  double octaveCost_, voicingCost_, scale_;
  std::vector<double> decay_;  ///< exp(-scale octaveCost (pos_{i+1} - pos_i))
  int frames_ = 0;
  std::vector<double> best_;         ///< Viterbi scores of the last frame
  std::vector<std::uint16_t> back_;  ///< per frame and state, the predecessor (0xffff: none)
  std::vector<double> alpha_;        ///< forward log values of the last frame
  std::vector<double> voicedPosterior_;
};

/// Per frame of a segment just analysed by estimation (its contours, probabilities and the
/// summaries it kept), the decoder's evidence; x: the segment's numSample samples; selector:
/// the learned selector's weights with the signal.
std::vector<decoderFrame> segmentEvidence(const voicedMask& estimation, const float* x,
                                          int numSample, const trackSelectorWeights& selector);

/// The decoded track of a whole signal over the lags of range, fed segment by segment.
class trackDecoder {
 public:
  trackDecoder(const decoderWeights& w, int sampFreq,
               const pitchLagRange& range = kDefaultPitchLagRange);
  void addSegment(const std::vector<decoderFrame>& evidence);
  /// f0 0 where the best path is unvoiced; confidence: the voiced posterior.
  f0Track track() const;

 private:
  decoderWeights w_;
  int sampFreq_;
  pitchLagRange range_;
  latticeDecoder lattice_;
};

/// The octave positions of the decoder's voiced states: log2 of the lags of range.
std::vector<double> decoderLagPositions(const pitchLagRange& range = kDefaultPitchLagRange);

#endif
