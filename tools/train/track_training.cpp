#include "track_training.h"

#include <lbfgs.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "corpus_data.h"
#include "parallel.h"

namespace {

constexpr int kNewtonIterations = 25;
/// Iterations of L-BFGS for the hidden units, and the seed of their starting weights.
constexpr int kHiddenIterations = 300;
constexpr std::uint64_t kHiddenSeed = 20261222;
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
                                                       const trackSelectorWeights& w) {
  std::vector<std::vector<std::vector<double>>> scores(examples.size());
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

/// The emission model's parameters as one vector: emission, hidden inputs, hidden outputs.
constexpr int kModelParameters = kTrackFeatures + kTrackHidden * (kTrackFeatures + 1);

std::vector<double> modelParameters(const trackSelectorWeights& w) {
  std::vector<double> p(w.emission.begin(), w.emission.end());
  for (const trackFeatureVector& unit : w.hiddenIn) p.insert(p.end(), unit.begin(), unit.end());
  p.insert(p.end(), w.hiddenOut.begin(), w.hiddenOut.end());
  return p;
}

void setModelParameters(const double* p, trackSelectorWeights* w) {
  for (int k = 0; k < kTrackFeatures; ++k) w->emission[k] = *p++;
  for (trackFeatureVector& unit : w->hiddenIn)
    for (int k = 0; k < kTrackFeatures; ++k) unit[k] = *p++;
  for (int h = 0; h < kTrackHidden; ++h) w->hiddenOut[h] = *p++;
}

struct hiddenFit {
  const std::vector<trackExample>* examples;
  double l2;
  int threads;
  double candidates;
  bool choice;  ///< the per-frame choice loss (one more parameter: the score of "none")
};

/// The scores of a frame's candidates and their hidden activations.
struct frameScores {
  std::vector<double> score;
  std::vector<std::array<double, kTrackHidden>> hidden;
};

frameScores scoreFrame(const std::vector<trackCandidate>& frame, const trackSelectorWeights& w) {
  frameScores f;
  for (const trackCandidate& c : frame) {
    double s = dot(w.emission, c.features);
    std::array<double, kTrackHidden> z;
    for (int h = 0; h < kTrackHidden; ++h) {
      z[h] = std::tanh(dot(w.hiddenIn[h], c.features));
      s += w.hiddenOut[h] * z[h];
    }
    f.score.push_back(s);
    f.hidden.push_back(z);
  }
  return f;
}

/// Adds d times the gradient of candidate c's score into g.
void addScoreGradient(const trackCandidate& c, const std::array<double, kTrackHidden>& z,
                      const trackSelectorWeights& w, double d, double* g) {
  for (int k = 0; k < kTrackFeatures; ++k) g[k] += d * c.features[k];
  for (int h = 0; h < kTrackHidden; ++h) {
    double* in = g + kTrackFeatures + h * kTrackFeatures;
    const double dA = d * w.hiddenOut[h] * (1.0 - z[h] * z[h]);
    for (int k = 0; k < kTrackFeatures; ++k) in[k] += dA * c.features[k];
    g[kTrackFeatures + kTrackHidden * kTrackFeatures + h] += d * z[h];
  }
}

/// Per frame, the choice among its candidates and "none" (score `none`) as a softmax: minus
/// the log of the probability of the right choices (the candidates within 10 % of a voiced
/// reference, or "none" where the reference is unvoiced). Frames whose voiced reference no
/// candidate reaches teach nothing about the choice and are left out. Gradient added into g
/// (the last element: that of `none`).
double exampleChoiceLoss(const trackExample& ex, const trackSelectorWeights& w, double none,
                         double* g, int n) {
  double loss = 0.0;
  for (size_t j = 0; j < ex.candidates.size(); ++j) {
    const std::vector<trackCandidate>& frame = ex.candidates[j];
    if (frame.empty()) continue;
    const int ref = j < ex.ref.size() ? ex.ref[j] : 0;
    std::vector<bool> right;
    bool reachable = ref <= 0;
    for (const trackCandidate& c : frame) {
      right.push_back(isTargetCandidate(c, ref));
      reachable = reachable || right.back();
    }
    if (!reachable) continue;
    const frameScores f = scoreFrame(frame, w);
    double top = none;
    for (double s : f.score) top = std::max(top, s);
    double all = std::exp(none - top), good = ref <= 0 ? all : 0.0;
    for (size_t k = 0; k < frame.size(); ++k) {
      const double e = std::exp(f.score[k] - top);
      all += e;
      good += right[k] ? e : 0.0;
    }
    loss += std::log(all) - std::log(good);
    // d loss / d score = p(all) - p(good) restricted to the right choices.
    for (size_t k = 0; k < frame.size(); ++k) {
      const double e = std::exp(f.score[k] - top);
      addScoreGradient(frame[k], f.hidden[k], w, e / all - (right[k] ? e / good : 0.0), g);
    }
    const double eNone = std::exp(none - top);
    g[n - 1] += eNone / all - (ref <= 0 ? eNone / good : 0.0);
  }
  return loss;
}

/// Cross-entropy of one example's candidates, each on its own, and its gradient (into g).
double exampleLoss(const trackExample& ex, const trackSelectorWeights& w, double* g) {
  double loss = 0.0;
  for (size_t j = 0; j < ex.candidates.size(); ++j) {
    const frameScores f = scoreFrame(ex.candidates[j], w);
    for (size_t k = 0; k < ex.candidates[j].size(); ++k) {
      const trackCandidate& c = ex.candidates[j][k];
      const double label = isTargetCandidate(c, j < ex.ref.size() ? ex.ref[j] : 0) ? 1 : 0;
      const double s = f.score[k];
      loss += (s > 0 ? s : 0.0) + std::log1p(std::exp(-std::fabs(s))) - label * s;
      addScoreGradient(c, f.hidden[k], w, sigmoid(s) - label, g);
    }
  }
  return loss;
}

/// The examples' weighted losses (per candidate, or per frame's choice) divided by the number
/// of candidates, plus the L2 penalty on all but the biases. The examples' losses and gradients
/// are summed in example order, whatever the threads.
lbfgsfloatval_t hiddenFitLoss(void* instance, const lbfgsfloatval_t* p, lbfgsfloatval_t* g,
                              const int n, const lbfgsfloatval_t) {
  const hiddenFit& fit = *static_cast<const hiddenFit*>(instance);
  const std::vector<trackExample>& examples = *fit.examples;
  trackSelectorWeights w;
  setModelParameters(p, &w);
  std::vector<std::vector<double>> grads(examples.size());
  std::vector<double> losses(examples.size());
  parallelFor(static_cast<int>(examples.size()), fit.threads, [&](int e) {
    grads[e].assign(n, 0.0);
    losses[e] = fit.choice ? exampleChoiceLoss(examples[e], w, p[n - 1], grads[e].data(), n)
                           : exampleLoss(examples[e], w, grads[e].data());
    losses[e] *= examples[e].weight;
    for (double& x : grads[e]) x *= examples[e].weight;
  });
  double loss = 0.0;
  for (int k = 0; k < n; ++k) g[k] = 0.0;
  for (size_t e = 0; e < examples.size(); ++e) {
    loss += losses[e];
    for (int k = 0; k < n; ++k) g[k] += grads[e][k];
  }
  loss /= fit.candidates;
  for (int k = 0; k < n; ++k) {
    g[k] /= fit.candidates;
    const bool bias = k == 0 || k == kModelParameters ||
                      (k >= kTrackFeatures && k < kTrackFeatures * (kTrackHidden + 1) &&
                       (k - kTrackFeatures) % kTrackFeatures == 0);
    if (bias) continue;
    loss += 0.5 * fit.l2 * p[k] * p[k];
    g[k] += fit.l2 * p[k];
  }
  return loss;
}

}  // namespace

void fitHiddenUnits(const std::vector<trackExample>& examples, double l2, bool choice, int threads,
                    trackSelectorWeights* w) {
  randomStream rng(kHiddenSeed);
  const double inScale = 0.5 / std::sqrt(static_cast<double>(kTrackFeatures));
  for (trackFeatureVector& unit : w->hiddenIn)
    for (double& x : unit) x = inScale * rng.gaussian();
  for (double& x : w->hiddenOut) x = 0.1 * rng.gaussian();
  hiddenFit fit{&examples, l2, threads, 0.0, choice};
  for (const trackExample& ex : examples)
    for (const auto& frame : ex.candidates) fit.candidates += static_cast<double>(frame.size());
  if (fit.candidates == 0.0) return;
  std::vector<double> p = modelParameters(*w);
  if (choice) p.push_back(0.0);
  const int n = static_cast<int>(p.size());
  lbfgsfloatval_t* x = lbfgs_malloc(n);
  std::copy(p.begin(), p.end(), x);
  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.max_iterations = kHiddenIterations;
  param.epsilon = 1e-6;
  param.past = 10;
  param.delta = 1e-7;
  lbfgsfloatval_t loss = 0.0;
  lbfgs(n, x, &loss, hiddenFitLoss, nullptr, &fit, &param);
  setModelParameters(x, w);
  lbfgs_free(x);
}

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
  if (search.hiddenUnits) fitHiddenUnits(examples, search.hiddenL2, search.choiceLoss, threads, &w);
  const auto scores = scoreAll(examples, w);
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
