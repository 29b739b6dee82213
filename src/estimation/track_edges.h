// The voiced edges of the F0 track. The learned selector voices a frame only where a contour is
// voiced, and contours end a frame or more before the voice does (weak onsets and offsets,
// trimmed contour ends). An unvoiced frame next to a voiced one of the track is voiced at the
// peak of its summary correlogram near that neighbour's lag when two logistic models of what the
// frame and its neighbour show make that F0 more likely right than the frame unvoiced in the
// reference (a frame voiced at a wrong F0 is a frame error either way, so this voices exactly
// the frames whose expected frame errors it lowers): one of the lag being right, one of the
// frame being voiced. Their features: the summary's peak value, the neighbour's summary at its
// own lag, whether the peak lies inside the lags searched rather than at their end, the decoded
// voicing posterior of both frames, the summary at half the peak's lag (against subharmonics)
// and the peak's octave. Weights: net/edges.dat, fitted by hx-train-edges on the training sets.
#ifndef HARMEX_ESTIMATION_TRACK_EDGES_H
#define HARMEX_ESTIMATION_TRACK_EDGES_H

#include <array>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "estimation/f0_track.h"
#include "estimation/period_guard.h"

/// A frame's lag is looked for within this share of its neighbour's lag.
constexpr double kEdgeReach = 0.07;

/// Features of a candidate; index 0 is the constant 1.
constexpr int kEdgeFeatures = 8;
using edgeFeatureVector = std::array<double, kEdgeFeatures>;

/// The two logistic models: probability = 1 / (1 + exp(-weights . features)). A candidate is
/// taken where P(right) + P(voiced) > 1, that is P(right) > P(unvoiced); all-zero weights take
/// none.
struct edgeWeights {
  edgeFeatureVector right{};   ///< its lag within 10 % of a voiced reference
  edgeFeatureVector voiced{};  ///< the reference voiced at the frame
};

/// Blocks of the weights file: 128, then 64 channels; each the right model's kEdgeFeatures
/// floats, then the voiced model's.
constexpr int kEdgeBlocks = 2;
constexpr int kEdgeBlockFloats = 2 * kEdgeFeatures;
constexpr char kEdgeWeightsFile[] = "edges.dat";

/// Reads the block of nChan (64 or 128) of a file of little-endian float32 values
/// (io/float_file.h); a file that is missing, not regular, of the wrong size or holding a
/// value that is not finite is refused (harmexError naming the file).
edgeWeights readEdgeWeights(const std::string& path, int nChan);
/// Writes the blocks (128, then 64 channels); a file that cannot be written is a harmexError
/// naming it.
void writeEdgeWeights(const std::string& path, const std::array<edgeWeights, kEdgeBlocks>& blocks);

/// An unvoiced frame of a track next to a voiced one, and the lag it would take.
struct edgeCandidate {
  int frame = 0;
  int neighbour = 0;  ///< frame - 1 or frame + 1, voiced in the track
  int lag = 0;        ///< samples: where the summary is highest among the lags within
                      ///< kEdgeReach of the neighbour's lag and within range (the lowest of
                      ///< equal ones)
  edgeFeatureVector features{};
};

/// The candidates of track (F0 at sampFreq Hz; its confidence the decoded voicing posterior),
/// whose frames' summaries are periods (one per frame), over the lags of range: per unvoiced
/// frame in frame order, the one from its preceding frame, then the one from its following
/// frame, where those are voiced.
std::vector<edgeCandidate> edgeCandidates(const f0Track& track,
                                          const std::vector<periodSummary>& periods,
                                          const pitchLagRange& range, int sampFreq);

/// Whether weights take candidate c: P(right) + P(voiced) > 1.
bool edgeTaken(const edgeFeatureVector& features, const edgeWeights& weights);

/// track with each unvoiced frame voiced by the first of its candidates that weights take, at
/// that candidate's lag; its confidence stays. Frames are voiced from neighbours voiced in the
/// track given only, so the track grows by at most one frame at each end of a voiced run.
f0Track extendVoicedEdges(f0Track track, const std::vector<periodSummary>& periods,
                          const edgeWeights& weights, const pitchLagRange& range, int sampFreq);

#endif
