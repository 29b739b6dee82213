// The learned track selector: its weights file, the Viterbi search under hand-set weights, its
// training (reproducible, and learning a known pattern), the shipped weights on fixtures where
// the right contour is known, and harmex-export's --rule option.
#include "estimation/track_selector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_data.h"
#include "export_cli.h"
#include "io/float_file.h"
#include "support/refusal.h"
#include "support/temp_dir.h"
#include "tools/export_fixture.h"
#include "track_training.h"

namespace {

const std::string kShippedWeights = std::string(HARMEX_SOURCE_DIR) + "/net/track.dat";

/// A contour of a fixture: a lag and a mask strength (channels at 1, the others 0) per frame;
/// lag 0 where it is unvoiced.
struct fixtureContour {
  std::vector<int> lags;
  std::vector<int> units;
};

harmexResult resultOf(int nChan, const std::vector<fixtureContour>& contours) {
  const int frames = static_cast<int>(contours.at(0).lags.size());
  harmexResult r = hxtest::emptyResult(nChan, frames, static_cast<int>(contours.size()));
  for (size_t i = 0; i < contours.size(); ++i) {
    r.contours[i].lags = contours[i].lags;
    for (int j = 0; j < frames; ++j)
      for (int c = 0; c < nChan && r.contours[i].lags[j] > 0; ++c)
        r.contours[i].masks[j * nChan + c] = c < contours[i].units[j] ? 1.0f : 0.0f;
  }
  return r;
}

/// A candidate per (contour, lag); the features do not matter where the scores are given.
std::vector<std::vector<trackCandidate>> candidatesOf(
    const std::vector<std::vector<std::pair<int, int>>>& frames) {
  std::vector<std::vector<trackCandidate>> out;
  for (const auto& frame : frames) {
    out.emplace_back();
    for (const auto& [contour, lag] : frame) out.back().push_back({contour, lag, {}});
  }
  return out;
}

std::vector<int> contoursOf(const std::vector<trackPoint>& track) {
  std::vector<int> c;
  for (const trackPoint& p : track) c.push_back(p.contour);
  return c;
}

trackSelectorWeights sampleWeights(double offset) {
  trackSelectorWeights w;
  for (int k = 0; k < kTrackFeatures; ++k) w.emission[k] = offset + 0.25 * k - 1.5;
  for (int h = 0; h < kTrackHidden; ++h) {
    for (int k = 0; k < kTrackFeatures; ++k) w.hiddenIn[h][k] = 0.125 * (h - k) + offset;
    w.hiddenOut[h] = 0.5 * h - offset;
  }
  w.switchCost = 1.5 + offset;
  w.jumpCost = 4.0;
  w.voicingCost = 0.75;
  w.voicingThreshold = -0.5 - offset;
  return w;
}

void expectSameWeights(const trackSelectorWeights& a, const trackSelectorWeights& b) {
  for (int k = 0; k < kTrackFeatures; ++k) EXPECT_EQ(a.emission[k], b.emission[k]) << k;
  for (int h = 0; h < kTrackHidden; ++h) {
    for (int k = 0; k < kTrackFeatures; ++k) EXPECT_EQ(a.hiddenIn[h][k], b.hiddenIn[h][k]) << h;
    EXPECT_EQ(a.hiddenOut[h], b.hiddenOut[h]) << h;
  }
  EXPECT_EQ(a.switchCost, b.switchCost);
  EXPECT_EQ(a.jumpCost, b.jumpCost);
  EXPECT_EQ(a.voicingCost, b.voicingCost);
  EXPECT_EQ(a.voicingThreshold, b.voicingThreshold);
}

TEST(TrackWeights, EveryBlockReadsBackAsWritten) {
  hxtest::tempDir dir;
  const std::string path = dir.file("track.dat");
  std::array<trackSelectorWeights, kTrackBlocks> blocks;
  for (int b = 0; b < kTrackBlocks; ++b) blocks[b] = sampleWeights(b);
  writeTrackWeights(path, blocks);
  for (int nChan : {64, 128})
    for (bool withSignal : {false, true}) {
      SCOPED_TRACE(std::to_string(nChan) + (withSignal ? " with signal" : ""));
      expectSameWeights(readTrackWeights(path, nChan, withSignal),
                        blocks[trackBlockIndex(nChan, withSignal)]);
    }
  EXPECT_NE(trackBlockIndex(64, false), trackBlockIndex(128, false));
  EXPECT_NE(trackBlockIndex(64, true), trackBlockIndex(64, false));
}

// Every fault of the file gives one line naming the file and the problem, status 255; a value
// that is not finite anywhere in the file is a fault whichever block is read.
TEST(TrackWeights, UnusableFilesAreRefusedWithOneLine) {
  hxtest::tempDir dir;
  const std::vector<float> good(kTrackFileFloats, 0.5f);
  const auto withValueAt = [&](const std::string& name, int index, float value) {
    std::vector<float> values = good;
    values[index] = value;
    const std::string path = dir.file(name);
    writeFloatFile(path, values);
    return path;
  };
  const std::string shortFile = dir.file("short.dat"), oddFile = dir.file("odd.dat");
  writeFloatFile(shortFile, std::vector<float>(good.begin(), good.end() - 1));
  const std::string nanFile = withValueAt("nan.dat", kTrackBlockFloats + 3, std::nanf(""));
  const std::string infFile = withValueAt("inf.dat", 2, INFINITY);
  const std::string hugeFile = withValueAt("huge.dat", 5, 1e38f);
  const std::string largeFile =
      withValueAt("large.dat", kTrackFileFloats - 1, -2 * kMaxTrackWeight);
  std::ofstream(oddFile) << std::string(4 * kTrackFileFloats + 1, 'x');
  const struct {
    std::string path;
    int nChan;
    std::string message;
  } cases[] = {
      {dir.file("missing.dat"), 128, "cannot open"},
      {dir.path(), 128, "not a regular file"},
      {shortFile, 128,
       "wrong size: expected " + std::to_string(kTrackFileFloats) + " floats, found " +
           std::to_string(kTrackFileFloats - 1) + " floats"},
      {oddFile, 64, "found " + std::to_string(4 * kTrackFileFloats + 1) + " bytes"},
      {nanFile, 64, "weight " + std::to_string(kTrackBlockFloats + 4) + " .* is not a finite"},
      {nanFile, 128, "weight " + std::to_string(kTrackBlockFloats + 4) + " .* is not a finite"},
      {infFile, 128, "weight 3 \\(byte offset 8\\) is not a finite number"},
      {hugeFile, 128, "weight 6 \\(byte offset 20\\) is 1e\\+38, beyond .* 10000"},
      {largeFile, 64,
       "weight " + std::to_string(kTrackFileFloats) + " .* is -20000, beyond .* 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const hxtest::refusal r = hxtest::refusalOf([&] { readTrackWeights(c.path, c.nChan, false); });
    EXPECT_TRUE(hxtest::isOneLineNaming(r, c.path));
    EXPECT_TRUE(
        std::regex_search(r.message, std::regex("^" + c.path + ": track weights: .*" + c.message)))
        << r.message;
  }
  // The bound itself is a weight like any other.
  const std::string boundFile = withValueAt("bound.dat", 0, -kMaxTrackWeight);
  EXPECT_EQ(readTrackWeights(boundFile, 128, false).emission[0], -kMaxTrackWeight);
}

// The search over hand-set scores: what each cost does, one case a row.
TEST(TrackViterbi, CostsShapeThePath) {
  trackSelectorWeights w;
  w.voicingThreshold = 0.0;
  const auto twoContours = candidatesOf(
      {{{0, 100}, {1, 150}}, {{0, 100}, {1, 150}}, {{0, 100}, {1, 150}}, {{0, 100}, {1, 150}}});
  const std::vector<std::vector<double>> alternating = {{2, 1}, {1, 2}, {2, 1}, {1, 2}};
  const struct {
    const char* what;
    double switchCost, jumpCost, voicingCost, threshold;
    std::vector<std::vector<trackCandidate>> candidates;
    std::vector<std::vector<double>> scores;
    std::vector<int> expected;
  } cases[] = {
      {"free switching follows the best score", 0, 0, 0, 0, twoContours, alternating, {0, 1, 0, 1}},
      {"a switch cost holds one contour", 1.5, 0, 0, 0, twoContours, alternating, {0, 0, 0, 0}},
      {"a jump cost of 2 per octave (0.58 octave) holds it too",
       0,
       2,
       0,
       0,
       twoContours,
       alternating,
       {0, 0, 0, 0}},
      {"scores below the threshold are unvoiced",
       0,
       0,
       0,
       2.5,
       twoContours,
       alternating,
       {-1, -1, -1, -1}},
      {"a voicing cost bridges a short dip",
       0,
       0,
       3,
       1.0,
       candidatesOf({{{0, 100}}, {{0, 100}}, {{0, 100}}, {{0, 100}}}),
       {{3}, {0.5}, {3}, {3}},
       {0, 0, 0, 0}},
      {"without it the dip is unvoiced",
       0,
       0,
       0,
       1.0,
       candidatesOf({{{0, 100}}, {{0, 100}}, {{0, 100}}, {{0, 100}}}),
       {{3}, {0.5}, {3}, {3}},
       {0, -1, 0, 0}},
      {"a jump cost prefers the nearer F0 after a gap in the contour",
       0,
       4,
       0,
       -5,
       candidatesOf({{{0, 100}}, {{1, 200}, {2, 105}}, {{1, 200}, {2, 105}}}),
       {{3}, {1, 1}, {1, 1}},
       {0, 2, 2}},
      {"nothing voiced", 0, 0, 0, 0, candidatesOf({{}, {}}), {{}, {}}, {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.switchCost = c.switchCost;
    w.jumpCost = c.jumpCost;
    w.voicingCost = c.voicingCost;
    w.voicingThreshold = c.threshold;
    const std::vector<trackPoint> t = viterbiTrack(c.candidates, c.scores, w);
    EXPECT_EQ(contoursOf(t), c.expected);
    for (size_t j = 0; j < t.size(); ++j)
      for (const trackCandidate& k : c.candidates[j])
        if (k.contour == t[j].contour) {
          EXPECT_EQ(t[j].lag, k.lag);
        }
  }
}

// Synthetic results: the target contour (lag = reference) is strong and long; an interfering
// contour is weaker, and a third, faint one sits in the stretch the reference calls unvoiced.
trackExample syntheticExample(std::uint64_t seed, bool noiseFree) {
  randomStream rng(seed);
  const int frames = 80, nChan = 32;
  const int lag = rng.range(60, 200);
  fixtureContour target{std::vector<int>(frames, 0), std::vector<int>(frames, 0)};
  fixtureContour other = target, faint = target;
  std::vector<int> ref(frames, 0);
  for (int j = 0; j < frames; ++j) {
    if (j < 60) {
      target.lags[j] = lag + (j % 3) - 1;
      target.units[j] = rng.range(10, 24);
      ref[j] = lag;
    } else {
      faint.lags[j] = 90;
      faint.units[j] = rng.range(0, 5);
    }
    if (j >= 20 && j < 50) {
      other.lags[j] = static_cast<int>(lag * 1.37);
      other.units[j] = rng.range(4, 18);
    }
  }
  trackExample ex;
  ex.candidates = trackCandidates(resultOf(nChan, {other, target, faint}), nullptr);
  ex.ref = ref;
  ex.noiseFree = noiseFree;
  return ex;
}

std::vector<trackExample> syntheticSet(std::uint64_t base, int count) {
  std::vector<trackExample> set;
  for (int k = 0; k < count; ++k) set.push_back(syntheticExample(base + k, k % 3 == 0));
  return set;
}

// With and without the fit on whole paths.
TEST(TrackTraining, ReproducibleOnAnyThreadCountAndLearnsTheTarget) {
  const std::vector<trackExample> train = syntheticSet(100, 12);
  const std::vector<trackExample> heldOut = syntheticSet(900, 6);
  for (bool sequence : {false, true}) {
    SCOPED_TRACE(sequence ? "whole paths" : "frame by frame");
    transitionSearch search;
    search.sequence = sequence;
    std::FILE* log = std::tmpfile();
    const trackSelectorWeights one = trainTrackSelector(train, search, 1, log);
    const trackSelectorWeights three = trainTrackSelector(train, search, 3, log);
    std::fclose(log);
    expectSameWeights(one, three);

    std::vector<std::vector<std::vector<double>>> scores;
    for (const trackExample& ex : heldOut) {
      scores.emplace_back();
      for (const auto& frame : ex.candidates) {
        scores.back().emplace_back();
        for (const trackCandidate& c : frame)
          scores.back().back().push_back(candidateScore(one, c));
      }
    }
    const trackTally t = tallyTracks(heldOut, scores, one, 2);
    EXPECT_GT(static_cast<double>(t.within10) / t.voicedRef, 0.95);
    EXPECT_LT(static_cast<double>(t.falseVoiced) / t.unvoicedRef, 0.1);
  }
}

TEST(TrackTraining, NewtonFitSeparatesByTheInformativeFeature) {
  // Mask strength alone tells the target from the interferer here: its weight must be positive.
  const trackFeatureVector w = fitEmissionWeights(syntheticSet(300, 8), 1.0);
  EXPECT_GT(w[1], 0.0);
  for (double x : w) EXPECT_TRUE(std::isfinite(x));
}

// Frames of two candidates where the target is the one whose features 1 and 2 differ (an
// exclusive or): no linear score picks it at every frame, the hidden units must.
TEST(TrackTraining, HiddenUnitsLearnAChoiceNoLinearScoreCan) {
  randomStream rng(7);
  std::vector<trackExample> set(20);
  for (trackExample& ex : set)
    for (int j = 0; j < 40; ++j) {
      const int a = rng.range(0, 1), b = rng.range(0, 1);
      std::vector<trackCandidate> frame(2, trackCandidate{0, 100, {}});
      frame[0].features[1] = a;  // features 1 and 2 differ: the target, at lag 100
      frame[0].features[2] = 1 - a;
      frame[1] = {1, 150, {}};  // features equal: another contour
      frame[1].features[1] = b;
      frame[1].features[2] = b;
      for (trackCandidate& c : frame) c.features[0] = 1.0;
      if (rng.range(0, 1) == 1) std::swap(frame[0], frame[1]);
      ex.candidates.push_back(frame);
      ex.ref.push_back(100);
    }
  auto framesWon = [&](const trackSelectorWeights& w) {
    int won = 0, frames = 0;
    for (const trackExample& ex : set)
      for (const auto& frame : ex.candidates) {
        const bool first = candidateScore(w, frame[0]) > candidateScore(w, frame[1]);
        won += frame[first ? 0 : 1].lag == 100 ? 1 : 0;
        ++frames;
      }
    return static_cast<double>(won) / frames;
  };
  trackSelectorWeights linear;
  linear.emission = fitEmissionWeights(set, 1.0);
  EXPECT_LT(framesWon(linear), 0.9);
  for (bool choice : {true, false}) {
    SCOPED_TRACE(choice ? "choice loss" : "loss per candidate");
    trackSelectorWeights w = linear;
    fitHiddenUnits(set, 1e-4, choice, 2, &w);
    EXPECT_EQ(framesWon(w), 1.0);
    // Every member of the mean was fitted from its own start: none is left at zero, none
    // repeats another.
    for (int m = 0; m < kTrackMembers; ++m) {
      double out = 0.0, fromFirst = 0.0;
      for (int h = 0; h < kMemberHidden; ++h) {
        out += std::fabs(w.hiddenOut[m * kMemberHidden + h]);
        fromFirst += std::fabs(w.hiddenOut[m * kMemberHidden + h] - w.hiddenOut[h]);
      }
      EXPECT_GT(out, 0.0) << "member " << m;
      if (m > 0) {
        EXPECT_GT(fromFirst, 0.0) << "member " << m;
      }
    }
  }
}

/// Random candidates (features in -1..1, lags 60-240) for frames of the given sizes.
std::vector<std::vector<trackCandidate>> randomLattice(const std::vector<int>& sizes,
                                                       randomStream* rng) {
  std::vector<std::vector<trackCandidate>> frames;
  for (int size : sizes) {
    frames.emplace_back();
    for (int k = 0; k < size; ++k) {
      trackCandidate c{k, rng->range(60, 240), {}};
      c.features[0] = 1.0;
      for (int f = 1; f < kTrackFeatures; ++f) c.features[f] = 2.0 * rng->uniform() - 1.0;
      frames.back().push_back(c);
    }
  }
  return frames;
}

trackSelectorWeights randomWeights(randomStream* rng) {
  trackSelectorWeights w;
  for (double& x : w.emission) x = 0.3 * rng->gaussian();
  for (trackFeatureVector& unit : w.hiddenIn)
    for (double& x : unit) x = 0.3 * rng->gaussian();
  for (double& x : w.hiddenOut) x = 0.5 * rng->gaussian();
  w.switchCost = 0.7;
  w.jumpCost = 1.3;
  w.voicingCost = 0.4;
  w.voicingThreshold = -0.2;
  return w;
}

// Forward-backward against every path of a small lattice spelled out: its log partition, its
// state posteriors and its best path (that of the search), with and without a restriction of
// the states, and on a lattice with an empty frame.
TEST(TrackSequence, PathSumsAgreeWithEveryPathSpelledOut) {
  randomStream rng(11);
  const auto candidates = randomLattice({2, 0, 3, 1, 2}, &rng);
  const trackSelectorWeights w = randomWeights(&rng);
  std::vector<std::vector<double>> scores;
  for (const auto& frame : candidates) {
    scores.emplace_back();
    for (const trackCandidate& c : frame) scores.back().push_back(candidateScore(w, c));
  }
  latticeStates some;
  for (const auto& frame : candidates) {
    some.emplace_back(frame.size() + 1, 1);
    if (!frame.empty()) some.back()[frame.size()] = 0;  // voiced where a contour is
  }
  some[2][1] = 0;
  for (const latticeStates* allowed :
       {static_cast<const latticeStates*>(nullptr), static_cast<const latticeStates*>(&some)}) {
    SCOPED_TRACE(allowed != nullptr ? "restricted" : "every path");
    const size_t n = candidates.size();
    std::vector<size_t> path(n, 0);
    double sum = 0.0, best = -1e300;
    std::vector<size_t> bestPath;
    std::vector<std::vector<double>> posterior(n);
    for (size_t j = 0; j < n; ++j) posterior[j].assign(candidates[j].size() + 1, 0.0);
    std::vector<std::pair<std::vector<size_t>, double>> paths;
    for (bool more = true; more;) {
      bool ok = true;
      double score = 0.0;
      for (size_t j = 0; j < n; ++j) {
        const bool none = path[j] == candidates[j].size();
        ok = ok && (allowed == nullptr || (*allowed)[j][path[j]]);
        score += none ? w.voicingThreshold : scores[j][path[j]];
        if (j > 0) {
          const bool noneBefore = path[j - 1] == candidates[j - 1].size();
          score -= transitionCost(w, noneBefore ? nullptr : &candidates[j - 1][path[j - 1]],
                                  none ? nullptr : &candidates[j][path[j]]);
        }
      }
      if (ok) {
        paths.emplace_back(path, score);
        sum += std::exp(score);
        if (score > best) {
          best = score;
          bestPath = path;
        }
      }
      more = false;
      for (size_t j = 0; j < n && !more; ++j) {
        more = ++path[j] <= candidates[j].size();
        if (!more) path[j] = 0;
      }
    }
    for (const auto& [p, score] : paths)
      for (size_t j = 0; j < n; ++j) posterior[j][p[j]] += std::exp(score) / sum;
    const latticeSums sums = sumLatticePaths(candidates, scores, w, allowed);
    EXPECT_NEAR(sums.logPartition, std::log(sum), 1e-12);
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k <= candidates[j].size(); ++k)
        EXPECT_NEAR(sums.posterior[j][k], posterior[j][k], 1e-12) << j << " " << k;
    if (allowed == nullptr) {
      const std::vector<trackPoint> t = viterbiTrack(candidates, scores, w);
      for (size_t j = 0; j < n; ++j)
        EXPECT_EQ(t[j].contour,
                  bestPath[j] < candidates[j].size() ? candidates[j][bestPath[j]].contour : -1);
    }
  }
}

// The sequence loss's gradient against central differences in every parameter (the emission
// model, the costs through their softplus, the threshold), with margins, with and without the
// penalised voicing of unvoiced frames in the reference paths, female weights, a
// frame whose voiced reference no candidate reaches and unvoiced stretches; the loss itself the
// same on one thread and on three.
TEST(TrackSequence, LossGradientMatchesFiniteDifferences) {
  randomStream rng(5);
  std::vector<trackExample> examples(3);
  for (size_t e = 0; e < examples.size(); ++e) {
    trackExample& ex = examples[e];
    ex.candidates = randomLattice({1, 2, 3, 0, 2, 2, 1}, &rng);
    for (const auto& frame : ex.candidates)
      ex.ref.push_back(frame.empty() || rng.range(0, 3) == 0 ? 0 : frame.back().lag);
    ex.ref[2] = 1000;  // voiced, but no candidate within 10 %
    ex.weight = 1.0 + static_cast<double>(e);
  }
  const std::vector<double> p = sequenceParameters(randomWeights(&rng));
  for (double penalty : {0.0, 0.6}) {
    SCOPED_TRACE(penalty > 0 ? "reference paths may voice unvoiced frames" : "strict reference");
    sequenceFit fit;
    fit.l2 = 1e-2;
    fit.margin = 0.8;
    fit.unvoicedPenalty = penalty;
    std::vector<double> g, unused;
    const double loss = sequenceLoss(examples, p, fit, &g);
    fit.threads = 3;
    EXPECT_EQ(sequenceLoss(examples, p, fit, &unused), loss);
    EXPECT_EQ(unused, g);
    fit.threads = 1;
    ASSERT_EQ(g.size(), p.size());
    const double h = 1e-5;
    for (size_t k = 0; k < p.size(); ++k) {
      std::vector<double> up = p, down = p;
      up[k] += h;
      down[k] -= h;
      const double numeric =
          (sequenceLoss(examples, up, fit, &unused) - sequenceLoss(examples, down, fit, &unused)) /
          (2 * h);
      EXPECT_NEAR(g[k], numeric, 1e-7 + 1e-5 * std::fabs(numeric)) << "parameter " << k;
    }
  }
  // The costs go through the softplus: any vector stands for costs >= 0, and the weights read
  // back as they were set.
  const trackSelectorWeights back = sequenceWeights(sequenceParameters(randomWeights(&rng)));
  EXPECT_NEAR(back.switchCost, 0.7, 1e-12);
  EXPECT_NEAR(back.jumpCost, 1.3, 1e-12);
  std::vector<double> negative = p;
  for (size_t k = p.size() - 4; k + 1 < p.size(); ++k) negative[k] = -50.0;
  const trackSelectorWeights low = sequenceWeights(negative);
  EXPECT_GE(low.switchCost, 0.0);
  EXPECT_GE(low.voicingCost, 0.0);
}

// The shipped weights on result fixtures where the right contour is known. The fixtures' masks
// are uniform blocks of units, unlike any mask of the training material, so they check the
// choice among the contours (the search with every frame voiced) and, on a lone voice, that it
// is voiced; the voicing of the other fixtures says little about that of real results.
TEST(ShippedTrackWeights, KnownChoicesOnFixtures) {
  const int frames = 120;
  // A voice's contour: its lag moves by about 2 % every few frames, as the F0 of speech does.
  auto voiced = [&](int lag, int units, int first, int last) {
    fixtureContour c{std::vector<int>(frames, 0), std::vector<int>(frames, 0)};
    for (int j = first; j < last; ++j) {
      c.lags[j] = static_cast<int>(std::lround(lag * (1.0 + 0.02 * ((j / 3) % 3 - 1))));
      c.units[j] = units;
    }
    return c;
  };
  const struct {
    const char* what;
    std::vector<fixtureContour> contours;
    int expected;     ///< the contour to follow over frames 30-89
    bool voicedAsIs;  ///< followed with the shipped threshold too, not only with every frame voiced
  } cases[] = {
      // A voice at 160 Hz (lag 100) and its sub-harmonic contour at 80 Hz, as strong.
      {"octave: the higher of an octave pair",
       {voiced(200, 50, 0, 120), voiced(100, 50, 0, 120)},
       1,
       false},
      // A voice at 240 Hz (lag 67) and a contour at a third of its F0.
      {"third: the higher of a 3:1 pair",
       {voiced(200, 50, 0, 120), voiced(67, 45, 0, 120)},
       1,
       false},
      // Two harmonic complexes: the long, strong target and a shorter, weaker interferer.
      {"two complexes: the long strong one",
       {voiced(137, 30, 25, 95), voiced(100, 70, 0, 120)},
       1,
       false},
      {"a voice alone", {voiced(100, 40, 0, 120)}, 0, true},
  };
  for (int nChan : {64, 128}) {
    const trackSelectorWeights w = readTrackWeights(kShippedWeights, nChan, false);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(nChan) + " channels");
      std::vector<fixtureContour> scaled = c.contours;
      for (fixtureContour& k : scaled)
        for (int& u : k.units) u = u * nChan / 100;
      trackSelectorWeights everyFrameVoiced = w;
      everyFrameVoiced.voicingThreshold = -1e9;
      for (const trackSelectorWeights& weights :
           c.voicedAsIs ? std::vector{w, everyFrameVoiced} : std::vector{everyFrameVoiced}) {
        const std::vector<trackPoint> t =
            selectLearnedTrack(resultOf(nChan, scaled), nullptr, weights);
        for (int j = 30; j < 90; ++j) EXPECT_EQ(t[j].contour, c.expected) << "frame " << j;
      }
    }
  }
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int runExportArgs(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), "harmex-export");
  std::vector<char*> argv = argvOf(args);
  testing::internal::CaptureStdout();
  const int status = runExport(static_cast<int>(args.size()), argv.data());
  *out = testing::internal::GetCapturedStdout();
  return status;
}

/// The contour column of a track CSV.
std::vector<int> csvContours(const std::string& csv) {
  std::vector<int> contours;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) contours.push_back(std::stoi(line.substr(line.rfind(',') + 1)));
  return contours;
}

// An octave pair where the lower contour has the larger mask: the simple rule moves up only
// at the tolerance it is given, the learned rule (the default) uses its weights file.
TEST(ExportTrackRule, SimpleAndLearnedRulesFromTheCommandLine) {
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  const harmexResult r = resultOf(
      64, {{{200, 200, 200, 200}, {40, 40, 40, 40}}, {{104, 104, 104, 104}, {30, 30, 30, 30}}});
  hxtest::writeResultFiles(base, r);
  std::string out;
  ASSERT_EQ(runExportArgs({"track", "--rule", "simple", "--tolerance", "0.01", base}, &out), 0);
  EXPECT_EQ(csvContours(out), (std::vector<int>{0, 0, 0, 0}));
  ASSERT_EQ(runExportArgs({"track", "--rule", "simple", base}, &out), 0);
  EXPECT_EQ(csvContours(out), (std::vector<int>{1, 1, 1, 1}));

  // Weights that score every contour by its mask size alone, and charge nothing for moves.
  trackSelectorWeights bySize;
  bySize.emission[2] = 10.0;
  bySize.voicingThreshold = 1.0;
  writeTrackWeights(dir.file("size.dat"), {bySize, bySize, bySize, bySize});
  ASSERT_EQ(runExportArgs({"track", "--weights", dir.file("size.dat"), base}, &out), 0);
  EXPECT_EQ(csvContours(out), (std::vector<int>{0, 0, 0, 0}));
  // Found through HARMEX_NET_DIR (from a folder without a net/ of its own).
  const hxtest::scopedWorkingDirectory cwd(dir.path());
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", dir.path().c_str());
  std::rename(dir.file("size.dat").c_str(), dir.file(kTrackWeightsFile).c_str());
  std::string found;
  ASSERT_EQ(runExportArgs({"track", "--rule", "learned", base}, &found), 0);
  EXPECT_EQ(found, out);
}

TEST(ExportTrackRuleDeathTest, BadWeightsLeaveNoOutput) {
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  hxtest::writeResultFiles(base, resultOf(64, {{{100, 100}, {10, 10}}}));
  std::ofstream(dir.file("bad.dat")) << "not weights";
  const std::string csv = dir.file("t.csv");
  std::vector<std::string> args = {
      "harmex-export", "track", "--weights", dir.file("bad.dat"), "-o", csv, base};
  std::vector<char*> argv = argvOf(args);
  const hxtest::refusal r =
      hxtest::refusalOf([&] { runExport(static_cast<int>(args.size()), argv.data()); });
  EXPECT_TRUE(hxtest::isOneLineNaming(r, dir.file("bad.dat")));
  EXPECT_EQ(r.message.find(dir.file("bad.dat") + ": track weights: wrong size"), 0u) << r.message;
  EXPECT_FALSE(std::ifstream(csv).good());
  std::vector<std::string> badRule = {"harmex-export", "track", "--rule", "best", base};
  std::vector<char*> badRuleArgv = argvOf(badRule);
  EXPECT_EXIT(runExport(static_cast<int>(badRule.size()), badRuleArgv.data()),
              testing::ExitedWithCode(kExportUsageStatus), "invalid value 'best' for --rule");
}

}  // namespace
