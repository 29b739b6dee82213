#include "track_training.h"

#include <lbfgs.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "corpus_data.h"
#include "lbfgs_minimum.h"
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

/// True for the biases among the emission model's parameters (no L2 penalty on them).
bool isBias(int k) {
  return k == 0 || (k >= kTrackFeatures && k < kTrackFeatures * (kTrackHidden + 1) &&
                    (k - kTrackFeatures) % kTrackFeatures == 0);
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
    if (isBias(k) || k == kModelParameters) continue;  // the last: the score of "none"
    loss += 0.5 * fit.l2 * p[k] * p[k];
    g[k] += fit.l2 * p[k];
  }
  return loss;
}

/// log(exp(a) + exp(b)), exact where either is -infinity.
double logAdd(double a, double b) {
  if (a == -HUGE_VAL) return b;
  if (b == -HUGE_VAL) return a;
  const double top = std::max(a, b);
  return top + std::log1p(std::exp(-std::fabs(a - b)));
}

/// The lattice of one example: per frame its states' scores (each raised by its margin, where
/// margins are given) and which of them are allowed.
struct lattice {
  const std::vector<std::vector<trackCandidate>>& candidates;
  const std::vector<std::vector<double>>& scores;
  const trackSelectorWeights& w;
  const latticeStates* allowed;
  const std::vector<std::vector<double>>* margins;

  int states(size_t j) const { return static_cast<int>(candidates[j].size()) + 1; }
  const trackCandidate* state(size_t j, int k) const {
    return k < static_cast<int>(candidates[j].size()) ? &candidates[j][k] : nullptr;
  }
  /// The state's score; -infinity where a path may not go.
  double emission(size_t j, int k) const {
    if (allowed != nullptr && !(*allowed)[j][k]) return -HUGE_VAL;
    const double s = k < static_cast<int>(candidates[j].size()) ? scores[j][k] : w.voicingThreshold;
    return margins != nullptr ? s + (*margins)[j][k] : s;
  }
  double move(size_t j, int p, int k) const {
    return transitionCost(w, state(j - 1, p), state(j, k));
  }
};

/// forward[j][k]: log of the sum over the paths of frames 0..j that end in state k, of
/// exp(their score).
std::vector<std::vector<double>> forwardSums(const lattice& l) {
  const size_t n = l.candidates.size();
  std::vector<std::vector<double>> f(n);
  for (size_t j = 0; j < n; ++j) {
    f[j].assign(l.states(j), -HUGE_VAL);
    for (int k = 0; k < l.states(j); ++k) {
      const double e = l.emission(j, k);
      if (e == -HUGE_VAL) continue;
      if (j == 0) {
        f[j][k] = e;
        continue;
      }
      double sum = -HUGE_VAL;
      for (int p = 0; p < l.states(j - 1); ++p) sum = logAdd(sum, f[j - 1][p] - l.move(j, p, k));
      f[j][k] = sum + e;
    }
  }
  return f;
}

/// backward[j][k]: the same over the paths of frames j+1..n-1 that leave state k of frame j.
std::vector<std::vector<double>> backwardSums(const lattice& l) {
  const size_t n = l.candidates.size();
  std::vector<std::vector<double>> b(n);
  for (size_t j = n; j-- > 0;) {
    b[j].assign(l.states(j), j + 1 == n ? 0.0 : -HUGE_VAL);
    if (j + 1 == n) continue;
    for (int p = 0; p < l.states(j); ++p)
      for (int k = 0; k < l.states(j + 1); ++k)
        b[j][p] = logAdd(b[j][p], l.emission(j + 1, k) - l.move(j + 1, p, k) + b[j + 1][k]);
  }
  return b;
}

latticeSums sumPaths(const lattice& l) {
  latticeSums sums;
  const size_t n = l.candidates.size();
  if (n == 0) return sums;
  const auto f = forwardSums(l);
  const auto b = backwardSums(l);
  sums.logPartition = -HUGE_VAL;
  for (double x : f[n - 1]) sums.logPartition = logAdd(sums.logPartition, x);
  const double z = sums.logPartition;
  sums.posterior.resize(n);
  for (size_t j = 0; j < n; ++j) {
    for (int k = 0; k < l.states(j); ++k)
      sums.posterior[j].push_back(std::exp(f[j][k] + b[j][k] - z));
    if (j == 0) continue;
    for (int p = 0; p < l.states(j - 1); ++p)
      for (int k = 0; k < l.states(j); ++k) {
        if (f[j - 1][p] == -HUGE_VAL || b[j][k] == -HUGE_VAL) continue;
        const double pair =
            std::exp(f[j - 1][p] - l.move(j, p, k) + l.emission(j, k) + b[j][k] - z);
        const transitionCounts m = countTransition(l.state(j - 1, p), l.state(j, k));
        sums.switches += pair * m.switches;
        sums.octaves += pair * m.octaves;
        sums.voicingChanges += pair * m.voicingChanges;
      }
  }
  return sums;
}

/// Below this a cost is taken as this in the inverse softplus (whose value at 0 is -infinity).
constexpr double kSmallestCost = 1e-3;
/// Positions in the sequence parameters: the three costs, then the threshold.
constexpr int kSequenceCosts = kModelParameters;
constexpr int kSequenceThreshold = kModelParameters + 3;
constexpr int kSequenceParameters = kModelParameters + 4;

double softplus(double u) { return u > 0 ? u + std::log1p(std::exp(-u)) : std::log1p(std::exp(u)); }
double inverseSoftplus(double c) {
  const double x = std::max(c, kSmallestCost);
  return x + std::log(-std::expm1(-x));
}

/// The margin each state of each frame adds to its score in the sum over all paths: the worth
/// of the frame where the state is not one of the right ones.
std::vector<std::vector<double>> stateMargins(const trackExample& ex, const latticeStates& right,
                                              const sequenceFit& fit) {
  std::vector<std::vector<double>> margin(right.size());
  for (size_t j = 0; j < right.size(); ++j) {
    const int ref = j < ex.ref.size() ? ex.ref[j] : 0;
    const double worth = ref > 0 ? 1.0 : fit.unvoicedWorth;
    for (char ok : right[j]) margin[j].push_back(ok ? 0.0 : fit.margin * worth);
  }
  return margin;
}

/// The reference states, with every state of the reference-unvoiced frames allowed.
latticeStates voicedFrames(const trackExample& ex, latticeStates right) {
  for (size_t j = 0; j < right.size(); ++j)
    if (j >= ex.ref.size() || ex.ref[j] <= 0) right[j].assign(right[j].size(), 1);
  return right;
}

/// Per frame and state, minus fit.unvoicedPenalty for a candidate at a reference-unvoiced frame.
std::vector<std::vector<double>> unvoicedPenalties(const trackExample& ex,
                                                   const latticeStates& right,
                                                   const sequenceFit& fit) {
  std::vector<std::vector<double>> penalty(right.size());
  for (size_t j = 0; j < right.size(); ++j) {
    const bool unvoiced = j >= ex.ref.size() || ex.ref[j] <= 0;
    penalty[j].assign(right[j].size(), unvoiced ? -fit.unvoicedPenalty : 0.0);
    penalty[j].back() = 0.0;
  }
  return penalty;
}

/// Adds d times the gradient of the lattice sum's log partition, whose posteriors and expected
/// counts `sums` holds, into g (costs as costs, not yet through the softplus).
void addLatticeGradient(const trackExample& ex, const std::vector<frameScores>& frames,
                        const trackSelectorWeights& w, const latticeSums& sums, double d,
                        double* g) {
  for (size_t j = 0; j < frames.size(); ++j) {
    const size_t none = ex.candidates[j].size();
    for (size_t k = 0; k < none; ++k)
      addScoreGradient(ex.candidates[j][k], frames[j].hidden[k], w, d * sums.posterior[j][k], g);
    g[kSequenceThreshold] += d * sums.posterior[j][none];
  }
  g[kSequenceCosts] -= d * sums.switches;
  g[kSequenceCosts + 1] -= d * sums.octaves;
  g[kSequenceCosts + 2] -= d * sums.voicingChanges;
}

/// One example's part of sequenceLoss (before its weight and the division), its gradient added
/// into g.
double exampleSequenceLoss(const trackExample& ex, const trackSelectorWeights& w,
                           const sequenceFit& fit, double* g) {
  std::vector<frameScores> frames;
  std::vector<std::vector<double>> scores;
  for (const auto& candidates : ex.candidates) {
    frames.push_back(scoreFrame(candidates, w));
    scores.push_back(frames.back().score);
  }
  const latticeStates right = referenceStates(ex);
  const auto margins = stateMargins(ex, right, fit);
  const latticeSums all = sumPaths({ex.candidates, scores, w, nullptr, &margins});
  const bool soft = fit.unvoicedPenalty > 0.0;
  const latticeStates reference = soft ? voicedFrames(ex, right) : right;
  const auto penalties = unvoicedPenalties(ex, right, fit);
  const latticeSums good = sumPaths({ex.candidates, scores, w, &reference, &penalties});
  addLatticeGradient(ex, frames, w, all, 1.0, g);
  addLatticeGradient(ex, frames, w, good, -1.0, g);
  return all.logPartition - good.logPartition;
}

struct sequenceProblem {
  const std::vector<trackExample>* examples;
  const sequenceFit* fit;
};

lbfgsfloatval_t sequenceFitLoss(void* instance, const lbfgsfloatval_t* p, lbfgsfloatval_t* g,
                                const int n, const lbfgsfloatval_t) {
  const sequenceProblem& problem = *static_cast<const sequenceProblem*>(instance);
  std::vector<double> gradient;
  const double loss =
      sequenceLoss(*problem.examples, std::vector<double>(p, p + n), *problem.fit, &gradient);
  std::copy(gradient.begin(), gradient.end(), g);
  return loss;
}

}  // namespace

latticeSums sumLatticePaths(const std::vector<std::vector<trackCandidate>>& candidates,
                            const std::vector<std::vector<double>>& scores,
                            const trackSelectorWeights& w, const latticeStates* allowed) {
  return sumPaths({candidates, scores, w, allowed, nullptr});
}

latticeStates referenceStates(const trackExample& ex) {
  latticeStates allowed(ex.candidates.size());
  for (size_t j = 0; j < ex.candidates.size(); ++j) {
    const int ref = j < ex.ref.size() ? ex.ref[j] : 0;
    bool reachable = false;
    for (const trackCandidate& c : ex.candidates[j]) {
      allowed[j].push_back(isTargetCandidate(c, ref) ? 1 : 0);
      reachable = reachable || allowed[j].back();
    }
    allowed[j].push_back(ref <= 0 ? 1 : 0);
    if (ref > 0 && !reachable) allowed[j].assign(allowed[j].size(), 1);
  }
  return allowed;
}

std::vector<double> sequenceParameters(const trackSelectorWeights& w) {
  std::vector<double> p = modelParameters(w);
  for (double c : {w.switchCost, w.jumpCost, w.voicingCost}) p.push_back(inverseSoftplus(c));
  p.push_back(w.voicingThreshold);
  return p;
}

trackSelectorWeights sequenceWeights(const std::vector<double>& p) {
  trackSelectorWeights w;
  setModelParameters(p.data(), &w);
  w.switchCost = softplus(p[kSequenceCosts]);
  w.jumpCost = softplus(p[kSequenceCosts + 1]);
  w.voicingCost = softplus(p[kSequenceCosts + 2]);
  w.voicingThreshold = p[kSequenceThreshold];
  return w;
}

double sequenceLoss(const std::vector<trackExample>& examples, const std::vector<double>& p,
                    const sequenceFit& fit, std::vector<double>* gradient) {
  const trackSelectorWeights w = sequenceWeights(p);
  const int n = kSequenceParameters;
  std::vector<std::vector<double>> grads(examples.size());
  std::vector<double> losses(examples.size());
  parallelFor(static_cast<int>(examples.size()), fit.threads, [&](int e) {
    grads[e].assign(n, 0.0);
    losses[e] = examples[e].weight * exampleSequenceLoss(examples[e], w, fit, grads[e].data());
    for (double& x : grads[e]) x *= examples[e].weight;
  });
  double candidates = 0.0;
  for (const trackExample& ex : examples)
    for (const auto& frame : ex.candidates) candidates += static_cast<double>(frame.size());
  candidates = std::max(candidates, 1.0);
  double loss = 0.0;
  std::vector<double>& g = *gradient;
  g.assign(n, 0.0);
  for (size_t e = 0; e < examples.size(); ++e) {
    loss += losses[e];
    for (int k = 0; k < n; ++k) g[k] += grads[e][k];
  }
  loss /= candidates;
  for (int k = 0; k < n; ++k) g[k] /= candidates;
  for (int k = 0; k < kModelParameters; ++k) {
    if (isBias(k)) continue;
    loss += 0.5 * fit.l2 * p[k] * p[k];
    g[k] += fit.l2 * p[k];
  }
  for (int c = 0; c < 3; ++c) g[kSequenceCosts + c] *= sigmoid(p[kSequenceCosts + c]);
  return loss;
}

void fitSequence(const std::vector<trackExample>& examples, const sequenceFit& fit,
                 trackSelectorWeights* w) {
  sequenceProblem problem{&examples, &fit};
  *w = sequenceWeights(minimiseByLbfgs(sequenceParameters(*w), progressStop(fit.iterations),
                                       sequenceFitLoss, &problem)
                           .x);
}

/// Fits member m of the ensemble from w's linear part: its units from their own random start,
/// every other unit held at 0 (a unit whose input and output weights are 0 has no gradient).
trackSelectorWeights fitMember(hiddenFit* fit, const trackSelectorWeights& linear, int m) {
  trackSelectorWeights w = linear;
  w.hiddenIn = {};
  w.hiddenOut = {};
  randomStream rng(kHiddenSeed + static_cast<std::uint64_t>(m));
  const double inScale = 0.5 / std::sqrt(static_cast<double>(kTrackFeatures));
  const int first = m * kMemberHidden;
  for (int h = first; h < first + kMemberHidden; ++h)
    for (double& x : w.hiddenIn[h]) x = inScale * rng.gaussian();
  for (int h = first; h < first + kMemberHidden; ++h) w.hiddenOut[h] = 0.1 * rng.gaussian();
  std::vector<double> p = modelParameters(w);
  if (fit->choice) p.push_back(0.0);
  setModelParameters(
      minimiseByLbfgs(p, progressStop(kHiddenIterations), hiddenFitLoss, fit).x.data(), &w);
  return w;
}

void fitHiddenUnits(const std::vector<trackExample>& examples, double l2, bool choice, int threads,
                    trackSelectorWeights* w) {
  hiddenFit fit{&examples, l2, threads, 0.0, choice};
  for (const trackExample& ex : examples)
    for (const auto& frame : ex.candidates) fit.candidates += static_cast<double>(frame.size());
  if (fit.candidates == 0.0) return;
  const trackSelectorWeights linear = *w;
  w->emission = trackFeatureVector{};
  for (int m = 0; m < kTrackMembers; ++m) {
    const trackSelectorWeights member = fitMember(&fit, linear, m);
    for (int k = 0; k < kTrackFeatures; ++k) w->emission[k] += member.emission[k] / kTrackMembers;
    for (int h = m * kMemberHidden; h < (m + 1) * kMemberHidden; ++h) {
      w->hiddenIn[h] = member.hiddenIn[h];
      w->hiddenOut[h] = member.hiddenOut[h] / kTrackMembers;
    }
  }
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

namespace {

/// The costs (unless costsToo is off) and the threshold, one at a time over its grid from where w
/// has them, keeping a value only when it gains worth (found frames plus search.unvoicedWorth per
/// correct unvoiced frame); then the threshold raised until clean speech meets the false-voicing
/// limit.
void searchTransitions(const std::vector<trackExample>& examples, const transitionSearch& search,
                       bool costsToo, int threads, std::FILE* log, trackSelectorWeights* w) {
  const auto scores = scoreAll(examples, *w);
  trackTally best = tallyTracks(examples, scores, *w, threads);
  logTally(log, "start", *w, best);
  auto worth = [&](const trackTally& t) {
    return static_cast<double>(t.within10) +
           search.unvoicedWorth * static_cast<double>(t.unvoicedRef - t.falseVoiced);
  };
  auto walk = [&](double* parameter, const std::vector<double>& grid) {
    double bestValue = *parameter;
    for (double v : grid) {
      *parameter = v;
      const trackTally t = tallyTracks(examples, scores, *w, threads);
      if (worth(t) > worth(best)) {
        best = t;
        bestValue = v;
      }
    }
    *parameter = bestValue;
  };
  for (int round = 0; round < search.rounds; ++round) {
    if (costsToo) {
      walk(&w->switchCost, kSwitchCosts);
      walk(&w->jumpCost, kJumpCosts);
      walk(&w->voicingCost, kVoicingCosts);
    }
    walk(&w->voicingThreshold, thresholdGrid(w->voicingThreshold));
    logTally(log, ("round " + std::to_string(round + 1)).c_str(), *w, best);
  }
  while (noiseFreeFalseVoicing(best) > search.maxNoiseFreeFalseVoicing &&
         w->voicingThreshold < kThresholdMax) {
    w->voicingThreshold += kThresholdRaise;
    best = tallyTracks(examples, scores, *w, threads);
  }
  logTally(log, "final", *w, best);
  trackSelectorWeights alwaysVoiced = *w;
  alwaysVoiced.voicingThreshold = -2.0 * kMaxScore;
  logTally(log, "same, every frame with a contour voiced", alwaysVoiced,
           tallyTracks(examples, scores, alwaysVoiced, threads));
}

}  // namespace

trackSelectorWeights trainTrackSelector(const std::vector<trackExample>& examples,
                                        const transitionSearch& search, int threads,
                                        std::FILE* log) {
  trackSelectorWeights w;
  logTally(log, "simple rule", w, tallySimpleRule(examples));
  logTally(log, "closest contour", w, tallyClosest(examples));
  w.emission = fitEmissionWeights(examples, 1.0);
  if (search.hiddenUnits) fitHiddenUnits(examples, search.hiddenL2, search.choiceLoss, threads, &w);
  w.switchCost = kSwitchCosts[0];
  w.jumpCost = kJumpCosts[0];
  w.voicingCost = kVoicingCosts[0];
  w.voicingThreshold = 0.0;
  searchTransitions(examples, search, true, threads, log, &w);
  if (!search.sequence) return w;
  sequenceFit fit;
  fit.l2 = search.hiddenL2;
  fit.margin = search.sequenceMargin;
  fit.unvoicedPenalty = search.sequenceUnvoicedPenalty;
  fit.iterations = search.sequenceIterations;
  fit.unvoicedWorth = search.unvoicedWorth;
  fit.threads = threads;
  std::vector<double> unused;
  const double before = sequenceLoss(examples, sequenceParameters(w), fit, &unused);
  fitSequence(examples, fit, &w);
  std::fprintf(log, "  whole paths: loss %.5f, fitted %.5f\n", before,
               sequenceLoss(examples, sequenceParameters(w), fit, &unused));
  if (search.sequenceRetune != transitionSearch::retune::nothing)
    searchTransitions(examples, search,
                      search.sequenceRetune == transitionSearch::retune::everything, threads, log,
                      &w);
  else
    logTally(log, "fitted", w, tallyTracks(examples, scoreAll(examples, w), w, threads));
  return w;
}
