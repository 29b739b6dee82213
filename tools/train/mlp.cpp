/*
 * Fits the perceptrons by handing the optimiser one flat parameter vector: layout fixes where each
 * group of weights and biases sits, evaluate computes the loss and gradient over it, and trainMlp
 * cuts the result into mlpWeights by the same offsets. evalMlp repeats evaluate's forward pass, so
 * both must keep the index order i * nHid + h.
 */
#include "mlp.h"

#include <lbfgs.h>

#include <cmath>

#include "corpus_data.h"
#include "lbfgs_minimum.h"

void balanceClasses(trainingSet& s) {
  double pos = 0.0, neg = 0.0;
  for (int n = 0; n < s.size(); ++n) (s.target[n] > 0 ? pos : neg) += s.weight[n];
  // With one class absent or without weight there is nothing to balance, so the weights stay as
  // they are.
  if (pos <= 0.0 || neg <= 0.0) return;
  const double total = pos + neg;
  // Each class ends with half the total: with pos = 1 and neg = 3, positives are scaled by 0.5 * 4
  // / 1 and negatives by 0.5 * 4 / 3, so both sum to 2.
  for (int n = 0; n < s.size(); ++n)
    s.weight[n] = static_cast<float>(s.weight[n] * 0.5 * total / (s.target[n] > 0 ? pos : neg));
}

namespace {

struct problem {
  const trainingSet* set;
  int nHid;
  double l2;
  double totalWeight;
};

/// Offsets of the parameter groups in the optimiser's vector.
struct layout {
  int nIn, nHid;
  int hidBias() const { return nIn * nHid; }
  int outWeight() const { return hidBias() + nHid; }
  int outBias() const { return outWeight() + nHid; }
  int size() const { return outBias() + 1; }
};

// log(1 + exp(x)) with the positive part taken out, so exp never sees a positive argument and
// cannot overflow: x = 1000 gives 1000, not infinity.
double softplus(double x) { return (x > 0 ? x : 0.0) + std::log1p(std::exp(-std::fabs(x))); }

lbfgsfloatval_t evaluate(void* instance, const lbfgsfloatval_t* p, lbfgsfloatval_t* g, const int,
                         const lbfgsfloatval_t) {
  const problem& pr = *static_cast<const problem*>(instance);
  const trainingSet& s = *pr.set;
  const layout L{s.nIn, pr.nHid};
  for (int k = 0; k < L.size(); ++k) g[k] = 0.0;
  std::vector<double> z(pr.nHid);
  double loss = 0.0;
  for (int n = 0; n < s.size(); ++n) {
    const float* x = &s.x[static_cast<size_t>(n) * s.nIn];
    double o = p[L.outBias()];
    for (int h = 0; h < pr.nHid; ++h) {
      double a = p[L.hidBias() + h];
      for (int i = 0; i < s.nIn; ++i) a += x[i] * p[i * pr.nHid + h];
      z[h] = std::tanh(a);
      o += z[h] * p[L.outWeight() + h];
    }
    const double w = s.weight[n] / pr.totalWeight;
    const double t01 = s.target[n] > 0 ? 1.0 : 0.0;
    // (1 + tanh(o)) / 2 equals the logistic function of 2 o, so the cross-entropy is computed from
    // o itself and never takes the logarithm of 0.
    loss += w * (softplus(2.0 * o) - t01 * 2.0 * o);
    const double dO = w * 2.0 * (1.0 / (1.0 + std::exp(-2.0 * o)) - t01);
    g[L.outBias()] += dO;
    for (int h = 0; h < pr.nHid; ++h) {
      g[L.outWeight() + h] += dO * z[h];
      // Chain rule through the hidden unit: 1 - z * z is the derivative of tanh at its input.
      const double dA = dO * p[L.outWeight() + h] * (1.0 - z[h] * z[h]);
      g[L.hidBias() + h] += dA;
      for (int i = 0; i < s.nIn; ++i) g[i * pr.nHid + h] += dA * x[i];
    }
  }
  for (int k = 0; k < L.hidBias(); ++k) {
    loss += 0.5 * pr.l2 * p[k] * p[k];
    g[k] += pr.l2 * p[k];
  }
  for (int h = 0; h < pr.nHid; ++h) {
    loss += 0.5 * pr.l2 * p[L.outWeight() + h] * p[L.outWeight() + h];
    g[L.outWeight() + h] += pr.l2 * p[L.outWeight() + h];
  }
  return loss;
}

}  // namespace

mlpResult trainMlp(const trainingSet& s, int nHid, const mlpOptions& opt) {
  const layout L{s.nIn, nHid};
  problem pr{&s, nHid, opt.l2, 0.0};
  for (float w : s.weight) pr.totalWeight += w;
  // Keeps evaluate from dividing by zero when the weights sum to nothing.
  if (pr.totalWeight <= 0.0) pr.totalWeight = 1.0;

  std::vector<double> start(L.size(), 0.0);
  randomStream rng(opt.seed);
  const double inScale = 0.5 / std::sqrt(static_cast<double>(s.nIn));
  // Hidden units that started with equal weights would get equal gradients and stay copies of each
  // other.
  for (int k = 0; k < L.hidBias(); ++k) start[k] = inScale * rng.gaussian();
  for (int h = 0; h < nHid; ++h) start[L.outWeight() + h] = 0.5 * rng.gaussian();

  lbfgsMinimum found;
  // Without samples the random start itself is returned, with loss and status left at 0.
  if (s.size() > 0)
    found = minimiseByLbfgs(start, progressStop(opt.maxIterations), evaluate, &pr);
  else
    found.x = start;
  const std::vector<double>& p = found.x;
  mlpResult r;
  r.status = found.status;
  r.loss = found.value;
  r.net.nIn = s.nIn;
  r.net.nHid = nHid;
  r.net.inWeight.assign(p.begin(), p.begin() + L.hidBias());
  r.net.hidBias.assign(p.begin() + L.hidBias(), p.begin() + L.outWeight());
  r.net.outWeight.assign(p.begin() + L.outWeight(), p.begin() + L.outBias());
  r.net.outBias = p[L.outBias()];
  return r;
}

double evalMlp(const mlpWeights& w, const float* in) {
  double o = w.outBias;
  for (int h = 0; h < w.nHid; ++h) {
    double a = w.hidBias[h];
    for (int i = 0; i < w.nIn; ++i) a += in[i] * w.inWeight[i * w.nHid + h];
    o += std::tanh(a) * w.outWeight[h];
  }
  return std::tanh(o);
}

double weightedAccuracy(const mlpWeights& w, const trainingSet& s) {
  double right = 0.0, total = 0.0;
  for (int n = 0; n < s.size(); ++n) {
    const double y = evalMlp(w, &s.x[static_cast<size_t>(n) * s.nIn]);
    total += s.weight[n];
    if ((y > 0) == (s.target[n] > 0)) right += s.weight[n];
  }
  return total > 0 ? right / total : 0.0;
}
