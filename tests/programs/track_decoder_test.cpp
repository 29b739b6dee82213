// The decoder's search against every path of a small lattice spelled out, across segments, and
// its weights file.
#include "estimation/track_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/error.h"
#include "support/temp_dir.h"

namespace {

struct lattice {
  std::vector<double> pos;
  double octaveCost, voicingCost, scale;
  int frames;
  std::vector<float> scores;  ///< frame by frame, voiced states then unvoiced
  int states() const { return static_cast<int>(pos.size()) + 1; }
  float score(int f, int s) const { return scores[static_cast<size_t>(f) * states() + s]; }
};

/// Every path of the first `frames` frames: the best score and path, and the voiced posterior
/// of each frame with paths weighted by exp(scale * score).
struct bruteForce {
  double best = -1e300;
  std::vector<int> bestPath;
  std::vector<double> voiced;
};

bruteForce searchAll(const lattice& l, int frames) {
  const int n = static_cast<int>(l.pos.size()), states = l.states();
  bruteForce r;
  std::vector<double> weights;
  std::vector<std::vector<int>> paths;
  std::vector<int> path(frames, 0);
  for (;;) {
    double s = 0.0;
    for (int f = 0; f < frames; ++f) {
      s += l.score(f, path[f]);
      if (f == 0) continue;
      const bool a = path[f - 1] < n, b = path[f] < n;
      if (a != b) s -= l.voicingCost;
      if (a && b) s -= l.octaveCost * std::fabs(l.pos[path[f]] - l.pos[path[f - 1]]);
    }
    if (s > r.best) r.best = s, r.bestPath = path;
    weights.push_back(l.scale * s);
    paths.push_back(path);
    int f = 0;
    while (f < frames && ++path[f] == states) path[f++] = 0;
    if (f == frames) break;
  }
  double top = -1e300;
  for (double w : weights) top = std::max(top, w);
  std::vector<double> voiced(frames, 0.0);
  double all = 0.0;
  for (size_t p = 0; p < paths.size(); ++p) {
    const double w = std::exp(weights[p] - top);
    all += w;
    for (int f = 0; f < frames; ++f)
      if (paths[p][f] < n) voiced[f] += w;
  }
  for (double& v : voiced) v /= all;
  r.voiced = voiced;
  return r;
}

lattice randomLattice(unsigned seed) {
  lattice l{
      {std::log2(40.0), std::log2(52.0), std::log2(80.0), std::log2(81.0)}, 3.0, 1.5, 0.7, 6, {}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int k = 0; k < l.frames * l.states(); ++k) l.scores.push_back(u(rng));
  return l;
}

TEST(LatticeDecoder, EqualsEveryPathSpelledOut) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    const lattice l = randomLattice(seed);
    const bruteForce all = searchAll(l, l.frames);
    latticeDecoder d(l.pos, l.octaveCost, l.voicingCost, l.scale);
    d.addSegment(l.scores, l.frames);
    EXPECT_NEAR(d.bestScore(), all.best, 1e-4) << seed;
    EXPECT_EQ(d.bestPath(), all.bestPath) << seed;
    ASSERT_EQ(d.voicedPosterior().size(), static_cast<size_t>(l.frames));
    for (int f = 0; f < l.frames; ++f) EXPECT_NEAR(d.voicedPosterior()[f], all.voiced[f], 1e-9);
  }
}

// Fed in two segments: the best path is still that of the whole lattice; the posteriors of the
// first segment are those of the lattice up to its end, those of the last the whole lattice's.
TEST(LatticeDecoder, SegmentsKeepTheWholeBestPath) {
  const lattice l = randomLattice(7);
  const int split = 4, states = l.states();
  latticeDecoder d(l.pos, l.octaveCost, l.voicingCost, l.scale);
  d.addSegment(std::vector<float>(l.scores.begin(), l.scores.begin() + split * states), split);
  d.addSegment(std::vector<float>(l.scores.begin() + split * states, l.scores.end()),
               l.frames - split);
  const bruteForce whole = searchAll(l, l.frames), first = searchAll(l, split);
  EXPECT_EQ(d.bestPath(), whole.bestPath);
  EXPECT_NEAR(d.bestScore(), whole.best, 1e-4);
  for (int f = 0; f < l.frames; ++f)
    EXPECT_NEAR(d.voicedPosterior()[f], f < split ? first.voiced[f] : whole.voiced[f], 1e-9) << f;
}

// Scores far apart stay finite: the recursions work relative to each frame's largest value.
TEST(LatticeDecoder, LargeScoresGiveFinitePosteriors) {
  lattice l = randomLattice(9);
  for (float& s : l.scores) s *= 400.0f;
  latticeDecoder d(l.pos, l.octaveCost, l.voicingCost, 1.0);
  d.addSegment(l.scores, l.frames);
  for (double p : d.voicedPosterior()) {
    EXPECT_TRUE(std::isfinite(p));
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0 + 1e-12);
  }
  EXPECT_EQ(d.bestPath(), searchAll(l, l.frames).bestPath);
}

TEST(DecoderWeights, FileRoundTripAndRefusals) {
  hxtest::tempDir dir;
  std::array<decoderWeights, kDecoderBlocks> blocks;
  for (int b = 0; b < kDecoderBlocks; ++b) {
    for (int k = 0; k < kDecoderFeatures; ++k) blocks[b].emission[k] = 0.25 * k - b;
    blocks[b].octaveCost = 10 + b;
    blocks[b].voicingCost = 3 + b;
    blocks[b].posteriorScale = 0.5 + b;
  }
  const std::string path = dir.file("decoder.dat");
  ASSERT_NO_THROW(writeDecoderWeights(path, blocks));
  for (int nChan : {128, 64}) {
    const decoderWeights w = readDecoderWeights(path, nChan);
    const decoderWeights& want = blocks[nChan == 128 ? 0 : 1];
    EXPECT_EQ(w.emission, want.emission);
    EXPECT_EQ(w.octaveCost, want.octaveCost);
    EXPECT_EQ(w.voicingCost, want.voicingCost);
    EXPECT_EQ(w.posteriorScale, want.posteriorScale);
  }
  std::FILE* f = std::fopen(dir.file("short.dat").c_str(), "wb");
  std::fputs("abcd", f);
  std::fclose(f);
  EXPECT_THROW(readDecoderWeights(dir.file("short.dat"), 128), harmexError);
  EXPECT_THROW(readDecoderWeights(dir.file("missing.dat"), 128), harmexError);
  blocks[1].voicingCost = std::nan("");
  ASSERT_NO_THROW(writeDecoderWeights(dir.file("nan.dat"), blocks));
  // A value that is not finite spoils the file for either channel count.
  EXPECT_THROW(readDecoderWeights(dir.file("nan.dat"), 128), harmexError);
  EXPECT_THROW(readDecoderWeights(dir.file("nan.dat"), 64), harmexError);
}

}  // namespace
