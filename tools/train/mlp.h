// Training of the one-hidden-layer perceptrons of the unit-labelling model: hidden and output
// units are the bipolar sigmoid (tanh), targets are +1 / -1. The weighted cross-entropy of
// (1 + output) / 2 against the target plus an L2 penalty on the weights is minimised with
// L-BFGS (liblbfgs). Sums run in sample order, so a run is reproducible.
#ifndef HARMEX_TOOLS_TRAIN_MLP_H
#define HARMEX_TOOLS_TRAIN_MLP_H

#include <cstdint>
#include <vector>

/// Samples: x[n * nIn + i], target[n] (+1 / -1), weight[n].
struct trainingSet {
  int nIn = 0;
  std::vector<float> x;
  std::vector<float> target;
  std::vector<float> weight;
  int size() const { return static_cast<int>(target.size()); }
  void add(const float* in, float t, float w) {
    x.insert(x.end(), in, in + nIn);
    target.push_back(t);
    weight.push_back(w);
  }
};

/// Reweights the samples so that both classes carry the same total weight.
void balanceClasses(trainingSet& s);

/// Weights and biases of one network: inWeight[i * nHid + h], hidBias[h], outWeight[h], outBias.
struct mlpWeights {
  int nIn = 0, nHid = 0;
  std::vector<double> inWeight, hidBias, outWeight;
  double outBias = 0.0;
};

struct mlpOptions {
  int maxIterations = 300;
  double l2 = 1e-4;  ///< penalty factor on the weights (not the biases)
  std::uint64_t seed = 1;
};

struct mlpResult {
  mlpWeights net;
  double loss = 0.0;  ///< final penalised loss per unit weight
  int status = 0;     ///< liblbfgs return code
};

/// Trains a network with nHid hidden units from small random weights drawn from seed.
mlpResult trainMlp(const trainingSet& s, int nHid, const mlpOptions& opt);

/// Output in (-1, 1) of the network in double precision.
double evalMlp(const mlpWeights& w, const float* in);

/// Weighted fraction of samples whose output has the target's sign.
double weightedAccuracy(const mlpWeights& w, const trainingSet& s);

#endif
