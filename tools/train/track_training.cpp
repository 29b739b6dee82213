#include "track_training.h"

#include <cmath>

#include "parallel.h"

namespace {

constexpr int kNewtonIterations = 25;
/// Candidate log-odds are clamped here: a few extreme feature values must not dominate a path.
constexpr double kMaxScore = 12.0;

// The grids the coordinate search walks; the first values are where it starts.
const std::vector<double> kSwitchCosts = {1, 0, 0.25, 0.5, 2, 3, 4, 6, 8};
const std::vector<double> kJumpCosts = {2, 0, 0.5, 1, 4, 8, 16};
const std::vector<double> kVoicingCosts = {1, 0, 0.25, 0.5, 2, 3, 4, 6};
/// Threshold grid: -4 to 4 in steps of 0.25; raised in steps of 0.125 for the voicing limit.
constexpr double kThresholdLow = -4.0, kThresholdHigh = 4.0, kThresholdStep = 0.25;
constexpr double kThresholdRaise = 0.125, kThresholdMax = 12.0;

double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

double dot(const trackFeatureVector& w, const trackFeatureVector& x) {
  double s = 0.0;
  for (int k = 0; k < kTrackFeatures; ++k) s += w[k] * x[k];
  return s;
}

/// Solves a x = b for a symmetric positive definite a (Cholesky); a and b are overwritten.
trackFeatureVector solveSpd(std::vector<double> a, trackFeatureVector b) {
  const int n = kTrackFeatures;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) a[i * n + i] -= a[i * n + k] * a[i * n + k];
    a[i * n + i] = std::sqrt(a[i * n + i]);
    for (int r = i + 1; r < n; ++r) {
      for (int k = 0; k < i; ++k) a[r * n + i] -= a[r * n + k] * a[i * n + k];
      a[r * n + i] /= a[i * n + i];
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) b[i] -= a[i * n + k] * b[k];
    b[i] /= a[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) b[i] -= a[k * n + i] * b[k];
    b[i] /= a[i * n + i];
  }
  return b;
}

double clampScore(double s) { return std::fmax(-kMaxScore, std::fmin(kMaxScore, s)); }

std::vector<std::vector<std::vector<double>>> scoreAll(const std::vector<trackExample>& examples,
                                                       const trackFeatureVector& emission) {
  std::vector<std::vector<std::vector<double>>> scores(examples.size());
  trackSelectorWeights w;
  w.emission = emission;
  for (size_t e = 0; e < examples.size(); ++e) {
    scores[e].resize(examples[e].candidates.size());
    for (size_t j = 0; j < examples[e].candidates.size(); ++j)
      for (const trackCandidate& c : examples[e].candidates[j])
        scores[e][j].push_back(clampScore(candidateScore(w, c)));
  }
  return scores;
}

trackTally tallyOne(const trackExample& ex, const std::vector<trackPoint>& track) {
  trackTally t;
  for (size_t j = 0; j < track.size(); ++j) {
    const int ref = j < ex.ref.size() ? ex.ref[j] : 0;
    const bool voiced = track[j].lag > 0;
    ++t.frames;
    if (ref > 0) {
      ++t.voicedRef;
      const bool hit = voiced && isTargetCandidate({track[j].contour, track[j].lag, {}}, ref);
      t.within10 += hit ? 1 : 0;
      t.correct += hit ? 1 : 0;
      continue;
    }
    ++t.unvoicedRef;
    t.falseVoiced += voiced ? 1 : 0;
    t.correct += voiced ? 0 : 1;
    if (!ex.noiseFree) continue;
    ++t.noiseFreeUnvoiced;
    t.noiseFreeFalseVoiced += voiced ? 1 : 0;
  }
  return t;
}

double noiseFreeFalseVoicing(const trackTally& t) {
  return t.noiseFreeUnvoiced > 0 ? static_cast<double>(t.noiseFreeFalseVoiced) / t.noiseFreeUnvoiced
                                 : 0.0;
}

void logTally(std::FILE* log, const char* stage, const trackSelectorWeights& w,
              const trackTally& t) {
  std::fprintf(log,
               "  %s: switch %.2f jump %.2f voicing %.2f threshold %.3f: correct %.4f, DR10 %.4f,"
               " false voicing %.4f (clean speech %.4f)\n",
               stage, w.switchCost, w.jumpCost, w.voicingCost, w.voicingThreshold,
               static_cast<double>(t.correct) / std::max(1L, t.frames),
               static_cast<double>(t.within10) / std::max(1L, t.voicedRef),
               static_cast<double>(t.falseVoiced) / std::max(1L, t.unvoicedRef),
               noiseFreeFalseVoicing(t));
}

std::vector<double> thresholdGrid(double start) {
  std::vector<double> g = {start};
  for (double v = kThresholdLow; v <= kThresholdHigh + 1e-9; v += kThresholdStep) g.push_back(v);
  return g;
}

}  // namespace

bool isTargetCandidate(const trackCandidate& c, int refLag) {
  return refLag > 0 && c.lag > 0 && std::fabs(static_cast<double>(refLag) / c.lag - 1.0) <= 0.10;
}

trackFeatureVector fitEmissionWeights(const std::vector<trackExample>& examples, double ridge) {
  const int n = kTrackFeatures;
  trackFeatureVector w{};
  for (int it = 0; it < kNewtonIterations; ++it) {
    std::vector<double> hessian(n * n, 0.0);
    trackFeatureVector gradient{};
    for (int k = 1; k < n; ++k) {
      hessian[k * n + k] += ridge;
      gradient[k] -= ridge * w[k];
    }
    for (const trackExample& ex : examples)
      for (size_t j = 0; j < ex.candidates.size(); ++j)
        for (const trackCandidate& c : ex.candidates[j]) {
          const double label = isTargetCandidate(c, j < ex.ref.size() ? ex.ref[j] : 0) ? 1 : 0;
          const double p = sigmoid(dot(w, c.features));
          const double curvature = p * (1.0 - p);
          for (int a = 0; a < n; ++a) {
            gradient[a] += (label - p) * c.features[a];
            for (int b = 0; b <= a; ++b)
              hessian[a * n + b] += curvature * c.features[a] * c.features[b];
          }
        }
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b) hessian[a * n + b] = hessian[b * n + a];
    const trackFeatureVector step = solveSpd(hessian, gradient);
    for (int k = 0; k < n; ++k) w[k] += step[k];
  }
  return w;
}

void trackTally::add(const trackTally& o) {
  frames += o.frames;
  correct += o.correct;
  voicedRef += o.voicedRef;
  within10 += o.within10;
  unvoicedRef += o.unvoicedRef;
  falseVoiced += o.falseVoiced;
  noiseFreeUnvoiced += o.noiseFreeUnvoiced;
  noiseFreeFalseVoiced += o.noiseFreeFalseVoiced;
}

trackTally tallyTracks(const std::vector<trackExample>& examples,
                       const std::vector<std::vector<std::vector<double>>>& scores,
                       const trackSelectorWeights& w, int threads) {
  std::vector<trackTally> each(examples.size());
  parallelFor(static_cast<int>(examples.size()), threads, [&](int e) {
    each[e] = tallyOne(examples[e], viterbiTrack(examples[e].candidates, scores[e], w));
  });
  trackTally total;
  for (const trackTally& t : each) total.add(t);
  return total;
}

trackTally tallySimpleRule(const std::vector<trackExample>& examples) {
  trackTally total;
  for (const trackExample& ex : examples) total.add(tallyOne(ex, ex.simple));
  return total;
}

trackTally tallyClosest(const std::vector<trackExample>& examples) {
  trackTally total;
  for (const trackExample& ex : examples) {
    std::vector<trackPoint> closest(ex.candidates.size(), {-1, 0});
    for (size_t j = 0; j < ex.candidates.size(); ++j)
      for (const trackCandidate& c : ex.candidates[j])
        if (closest[j].contour < 0 || isTargetCandidate(c, j < ex.ref.size() ? ex.ref[j] : 0))
          closest[j] = {c.contour, c.lag};
    total.add(tallyOne(ex, closest));
  }
  return total;
}

trackSelectorWeights trainTrackSelector(const std::vector<trackExample>& examples,
                                        const transitionSearch& search, int threads,
                                        std::FILE* log) {
  trackSelectorWeights w;
  logTally(log, "simple rule", w, tallySimpleRule(examples));
  logTally(log, "closest contour", w, tallyClosest(examples));
  w.emission = fitEmissionWeights(examples, 1.0);
  const auto scores = scoreAll(examples, w.emission);
  w.switchCost = kSwitchCosts[0];
  w.jumpCost = kJumpCosts[0];
  w.voicingCost = kVoicingCosts[0];
  w.voicingThreshold = 0.0;
  trackTally best = tallyTracks(examples, scores, w, threads);
  logTally(log, "start", w, best);
  auto worth = [&](const trackTally& t) {
    return static_cast<double>(t.within10) +
           search.unvoicedWorth * static_cast<double>(t.unvoicedRef - t.falseVoiced);
  };
  // One parameter at a time over its grid, keeping a value only when it gains frames.
  auto walk = [&](double* parameter, const std::vector<double>& grid) {
    const double kept = *parameter;
    double bestValue = kept;
    for (double v : grid) {
      *parameter = v;
      const trackTally t = tallyTracks(examples, scores, w, threads);
      if (worth(t) > worth(best)) {
        best = t;
        bestValue = v;
      }
    }
    *parameter = bestValue;
  };
  for (int round = 0; round < search.rounds; ++round) {
    walk(&w.switchCost, kSwitchCosts);
    walk(&w.jumpCost, kJumpCosts);
    walk(&w.voicingCost, kVoicingCosts);
    walk(&w.voicingThreshold, thresholdGrid(w.voicingThreshold));
    logTally(log, ("round " + std::to_string(round + 1)).c_str(), w, best);
  }
  while (noiseFreeFalseVoicing(best) > search.maxNoiseFreeFalseVoicing &&
         w.voicingThreshold < kThresholdMax) {
    w.voicingThreshold += kThresholdRaise;
    best = tallyTracks(examples, scores, w, threads);
  }
  logTally(log, "final", w, best);
  trackSelectorWeights alwaysVoiced = w;
  alwaysVoiced.voicingThreshold = -2.0 * kMaxScore;
  logTally(log, "same, every frame with a contour voiced", alwaysVoiced,
           tallyTracks(examples, scores, alwaysVoiced, threads));
  return w;
}
