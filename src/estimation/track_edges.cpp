/*
 * Voices unvoiced frames that border a voiced run, and reads and writes the weights that decide
 * it. Each such frame yields a candidate per voiced neighbour, holding a lag picked from the
 * frame's own summary near the neighbour's lag and eight features. Two logistic models score those
 * features, and the first accepted candidate of a frame sets its F0. Candidates are all gathered
 * before the track is changed, so a frame voiced here cannot voice the next one.
 */
#include "estimation/track_edges.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "io/float_file.h"

namespace {

/// The lag the octave feature is centred on (160 Hz), samples.
constexpr double kCentreLag = 100.0;

edgeCandidate candidateFrom(const f0Track& track, const std::vector<periodSummary>& periods,
                            int frame, int neighbour, const pitchLagRange& range, int sampFreq) {
  const int from = lagOfFrame(track[neighbour], sampFreq);
  // The lags within kEdgeReach of from; the tolerance keeps a lag exactly at the reach's end
  // (107 for 100) in, whatever the rounding of the product.
  const int lo = std::max(range.lo, static_cast<int>(std::ceil(from * (1.0 - kEdgeReach) - 1e-9)));
  // With a neighbour at lag 50 the reach is 46.5 to 53.5, so lags 47 to 53 are searched, cut to
  // the range.
  const int hi = std::min(range.hi, static_cast<int>(std::floor(from * (1.0 + kEdgeReach) + 1e-9)));
  const periodSummary& s = periods[frame];
  int lag = lo;
  for (int l = lo + 1; l <= hi; ++l)
    if (s.acf[l] > s.acf[lag]) lag = l;
  edgeCandidate c;
  c.frame = frame;
  c.neighbour = neighbour;
  c.lag = lag;
  // The models weigh features by position, so this order must stay the one the weights were fitted
  // with.
  c.features = {1.0,
                summaryAt(s, lag),
                summaryAt(periods[neighbour], from),
                lag > lo && lag < hi ? 1.0 : 0.0,
                track[frame].confidence,
                track[neighbour].confidence,
                summaryAt(s, lag * 0.5),
                std::log2(lag / kCentreLag)};
  return c;
}

double probability(const edgeFeatureVector& weights, const edgeFeatureVector& features) {
  double z = 0.0;
  for (int k = 0; k < kEdgeFeatures; ++k) z += weights[k] * features[k];
  return 1.0 / (1.0 + std::exp(-z));
}

}  // namespace

// Right 0.6 with voiced 0.3 sums to 0.9 and is refused; with voiced 0.5 it is taken.
bool edgeTaken(const edgeFeatureVector& features, const edgeWeights& weights) {
  return probability(weights.right, features) + probability(weights.voiced, features) > 1.0;
}

edgeWeights readEdgeWeights(const std::string& path, int nChan) {
  floatFileCheck check;
  check.kind = "edge weights";
  const std::vector<float> all =
      readFloatFile(path, static_cast<long>(kEdgeBlockFloats) * kEdgeBlocks, check);
  // For 64 channels the block starts at float 16: right is 16 to 23, voiced 24 to 31.
  const size_t first = static_cast<size_t>(nChan == 128 ? 0 : 1) * kEdgeBlockFloats;
  edgeWeights w;
  for (int k = 0; k < kEdgeFeatures; ++k) {
    w.right[k] = all[first + k];
    w.voiced[k] = all[first + kEdgeFeatures + k];
  }
  return w;
}

void writeEdgeWeights(const std::string& path, const std::array<edgeWeights, kEdgeBlocks>& blocks) {
  std::vector<float> values;
  for (const edgeWeights& b : blocks) {
    for (double v : b.right) values.push_back(static_cast<float>(v));
    for (double v : b.voiced) values.push_back(static_cast<float>(v));
  }
  writeFloatFile(path, values);
}

std::vector<edgeCandidate> edgeCandidates(const f0Track& track,
                                          const std::vector<periodSummary>& periods,
                                          const pitchLagRange& range, int sampFreq) {
  // Later code indexes periods by track frame without further checks, so the sizes must agree.
  if (periods.size() != track.size())
    failOn("track", "the edges have " + std::to_string(periods.size()) +
                        " summaries for a track of " + std::to_string(track.size()) + " frames");
  std::vector<edgeCandidate> out;
  const int frames = static_cast<int>(track.size());
  for (int j = 0; j < frames; ++j) {
    if (track[j].voiced) continue;
    // The preceding neighbour goes first, which gives it priority in extendVoicedEdges.
    for (int neighbour : {j - 1, j + 1})
      if (neighbour >= 0 && neighbour < frames && track[neighbour].voiced)
        out.push_back(candidateFrom(track, periods, j, neighbour, range, sampFreq));
  }
  return out;
}

f0Track extendVoicedEdges(f0Track track, const std::vector<periodSummary>& periods,
                          const edgeWeights& weights, const pitchLagRange& range, int sampFreq) {
  const std::vector<edgeCandidate> candidates = edgeCandidates(track, periods, range, sampFreq);
  for (const edgeCandidate& c : candidates) {
    f0Frame& f = track[c.frame];
    // Candidates start from unvoiced frames, so a voiced one here was already filled from its
    // preceding neighbour.
    if (f.voiced || !edgeTaken(c.features, weights)) continue;
    // Lag 100 at 16000 Hz gives 160 Hz.
    f.f0Hz = static_cast<double>(sampFreq) / c.lag;
    f.voiced = true;
  }
  return track;
}
