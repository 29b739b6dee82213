// hx-train-edges CORPUS OUTFILE [--sets A,B,...] [--threads N] [--nets DIR] [--lags LO,HI]
// Fits the weights that grow the F0 track's voiced runs at their ends (net/edges.dat) for 128
// and 64 channels: analyses every mixture of the given sets (default
// "train,train-clean,train-reverb"; lists/S.mix, mix/S/<id>.txt and its reference
// mix/S/<id>.ref) as harmex does, with the networks, selector and decoder weights of --nets
// (default: harmex's own search), searching the lags of --lags (default 40,280; other ranges
// read the ".wide" siblings where present, as harmex does), and keeps the track's edge
// candidates; then fits the two logistic models of a candidate, of its lag being right (within
// 10 % of a voiced reference) and of the reference being voiced at its frame, each by L-BFGS on
// the mean log-loss over the candidates, every candidate weighing the same.
// Deterministic: mixtures are analysed into slots of their own and every sum runs in order.
#include <lbfgs.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "estimation/track_edges.h"
#include "io/file_util.h"
#include "lbfgs_minimum.h"
#include "parallel.h"
#include "programs/analysis.h"

namespace {

struct commandLine {
  std::string corpus, out, nets;
  std::vector<std::string> sets = {"train", "train-clean", "train-reverb"};
  int threads = 4;
  /// The pitch lags searched, within which candidates take their lag.
  pitchLagRange lags = kDefaultPitchLagRange;
};

/// Fills c from the command line; false (the usage printed) when it is too short.
bool parse(int argc, char** argv, commandLine* c) {
  optionParser options("hx-train-edges",
                       "Usage: hx-train-edges CORPUS OUTFILE [--sets A,B,...] [--threads N]"
                       " [--nets DIR] [--lags LO,HI]");
  const std::string lags = options.about("--lags");
  options.list("--sets", &c->sets)
      .integer("--threads", &c->threads, 1)
      .text("--nets", &c->nets)
      .custom("--lags", [&](const std::string& value) { c->lags = parseLagRange(lags, value); });
  std::vector<std::string> leading;
  if (!options.parse(argc, argv, 2, &leading)) return false;
  c->corpus = leading[0];
  c->out = leading[1];
  if (c->sets.empty()) fail("hx-train-edges: --sets names no mixture set");
  return true;
}

struct labelledCandidates {
  std::vector<edgeFeatureVector> features;
  std::vector<double> right;   ///< 1 where the candidate's lag is within 10 % of the reference
  std::vector<double> voiced;  ///< 1 where the reference is voiced at the candidate's frame
};

labelledCandidates mixtureCandidates(const commandLine& cl, const std::string& mix, int nChan,
                                     const networkSource& networks) {
  programSettings settings = harmexSettings();
  settings.analysis.lagRange = cl.lags;
  const std::vector<float> x = readTextFloats((mix + ".txt").c_str());
  trackEdgeInputs inputs;
  analyseSamples(settings, nChan, x, networks, kAnalysisSpanFrames, analysisCheckpoint(),
                 segmentObserver(), true, nullptr, &inputs);
  const std::vector<int> ref = readLags(mix + ".ref");
  labelledCandidates out;
  for (const edgeCandidate& c :
       edgeCandidates(inputs.track, inputs.periods, cl.lags, settings.sampFreq)) {
    const int r = static_cast<size_t>(c.frame) < ref.size() ? ref[c.frame] : 0;
    out.features.push_back(c.features);
    out.right.push_back(r > 0 && std::fabs(static_cast<double>(c.lag) / r - 1.0) <= 0.10 ? 1 : 0);
    out.voiced.push_back(r > 0 ? 1 : 0);
  }
  return out;
}

labelledCandidates loadCandidates(const commandLine& cl, int nChan) {
  std::vector<std::string> mixes;
  for (const std::string& set : cl.sets)
    for (const auto& row : readTable(cl.corpus + "/lists/" + set + ".mix"))
      mixes.push_back(cl.corpus + "/mix/" + set + "/" + row[0]);
  networkSource networks;
  if (!cl.nets.empty()) networks.extraDirs.push_back(cl.nets);
  std::vector<labelledCandidates> each(mixes.size());
  parallelFor(static_cast<int>(mixes.size()), cl.threads,
              [&](int i) { each[i] = mixtureCandidates(cl, mixes[i], nChan, networks); });
  labelledCandidates all;
  for (const labelledCandidates& m : each) {
    all.features.insert(all.features.end(), m.features.begin(), m.features.end());
    all.right.insert(all.right.end(), m.right.begin(), m.right.end());
    all.voiced.insert(all.voiced.end(), m.voiced.begin(), m.voiced.end());
  }
  return all;
}

/// L2 penalty of the weights but the constant's.
constexpr double kPenalty = 1e-3;

/// One logistic model's data: the candidates' features and their 0/1 labels.
struct logisticFit {
  const std::vector<edgeFeatureVector>* features;
  const std::vector<double>* labels;
};

lbfgsfloatval_t logLoss(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, const int n,
                        const lbfgsfloatval_t) {
  const logisticFit& fit = *static_cast<logisticFit*>(instance);
  const std::vector<double>& labels = *fit.labels;
  double total = 0.0;
  for (int k = 0; k < n; ++k) g[k] = 0.0;
  for (size_t i = 0; i < labels.size(); ++i) {
    const edgeFeatureVector& phi = (*fit.features)[i];
    double z = 0.0;
    for (int k = 0; k < n; ++k) z += x[k] * phi[k];
    // log(1 + e^z) - y z, written to stay finite for large |z|.
    total += std::max(z, 0.0) + std::log1p(std::exp(-std::fabs(z))) - labels[i] * z;
    const double d = 1.0 / (1.0 + std::exp(-z)) - labels[i];
    for (int k = 0; k < n; ++k) g[k] += d * phi[k];
  }
  const double count = static_cast<double>(labels.size());
  total /= count;
  for (int k = 0; k < n; ++k) g[k] /= count;
  for (int k = 1; k < n; ++k) {
    total += kPenalty * x[k] * x[k];
    g[k] += 2.0 * kPenalty * x[k];
  }
  return total;
}

edgeFeatureVector fitLogistic(const char* name, const std::vector<edgeFeatureVector>& features,
                              const std::vector<double>& labels) {
  logisticFit fit{&features, &labels};
  const lbfgsMinimum found =
      minimiseByLbfgs(std::vector<double>(kEdgeFeatures, 0.0), lbfgsStop{500, 1e-7}, logLoss, &fit);
  std::printf("  %s: log-loss %.5f per candidate (L-BFGS status %d); weights:", name, found.value,
              found.status);
  edgeFeatureVector w;
  for (int k = 0; k < kEdgeFeatures; ++k) {
    w[k] = found.x[k];
    std::printf(" %.4g", w[k]);
  }
  std::printf("\n");
  return w;
}

void reportTaken(const labelledCandidates& data, const edgeWeights& w) {
  long taken = 0, right = 0, voiced = 0, positive = 0;
  for (size_t i = 0; i < data.right.size(); ++i) {
    positive += data.right[i] > 0 ? 1 : 0;
    if (!edgeTaken(data.features[i], w)) continue;
    ++taken;
    right += data.right[i] > 0 ? 1 : 0;
    voiced += data.voiced[i] > 0 ? 1 : 0;
  }
  std::printf("  %zu candidates, %ld right; taken %ld, of them right %ld, voiced %ld\n",
              data.right.size(), positive, taken, right, voiced);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-train-edges", [&] {
    commandLine cl;
    if (!parse(argc, argv, &cl)) return kUsageStatus;
    // Mixtures run side by side, each analysis on one thread.
    setenv("HARMEX_THREADS", "1", 1);
    std::array<edgeWeights, kEdgeBlocks> blocks;
    for (int nChan : {128, 64}) {
      labelledCandidates data = loadCandidates(cl, nChan);
      std::printf("%d channels:\n", nChan);
      if (data.right.empty()) fail("hx-train-edges: the sets give no candidate to fit on");
      edgeWeights& w = blocks[nChan == 128 ? 0 : 1];
      w.right = fitLogistic("right", data.features, data.right);
      w.voiced = fitLogistic("voiced", data.features, data.voiced);
      reportTaken(data, w);
      std::fflush(stdout);
    }
    writeEdgeWeights(cl.out, blocks);
    std::printf("hx-train-edges: weights in %s\n", cl.out.c_str());
    return 0;
  });
}
