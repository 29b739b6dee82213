// hx-train-decoder CORPUS OUTFILE [--sets A,B,...] [--threads N] [--nets DIR]
//                  [--natural-weight W] [--lags LO,HI]
// Fits the decoded track's weights (net/decoder.dat) for 128 and 64 channels: analyses every
// mixture of the given sets (default "train,train-clean,train-reverb"; lists/S.mix, mix/S/<id>.txt
// and its reference mix/S/<id>.ref) as harmex does, with the networks and selector weights of
// --nets (default: harmex's own search), searching the lags of --lags (default 40,280; other
// ranges read the networks' and selector's ".wide" siblings where present, as harmex does), and
// keeps each frame's evidence; then
//   1. the emission weights by L-BFGS on each frame's choice among its states (the lags within
//      5 % of the reference, or "unvoiced" where the reference is unvoiced), the frames of the
//      recorded voices weighing --natural-weight times as much as the synthetic ones;
//   2. the octave and voicing costs by a search over a grid and a finer one around its best,
//      for the share of frames the best path gets right (within 10 % or correctly unvoiced),
//      weighted the same way;
//   3. the scale of the posteriors for the log-loss of voicing under forward-backward.
// Deterministic: mixtures are analysed into slots of their own and every sum runs in order.
#include <lbfgs.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "estimation/track_decoder.h"
#include "io/file_util.h"
#include "lbfgs_minimum.h"
#include "parallel.h"
#include "programs/analysis.h"

namespace {

struct commandLine {
  std::string corpus, out, nets;
  std::vector<std::string> sets = {"train", "train-clean", "train-reverb"};
  int threads = 4;
  /// Weight of the frames of recorded voices: their reference is a laryngograph's and they
  /// are what users analyse; the synthetic voices reward smoothing that natural speech punishes.
  double naturalWeight = 4.0;
  /// The pitch lags searched: the decoder's voiced states.
  pitchLagRange lags = kDefaultPitchLagRange;
};

/// Fills c from the command line; false (the usage printed) when it is too short.
bool parse(int argc, char** argv, commandLine* c) {
  optionParser options("hx-train-decoder",
                       "Usage: hx-train-decoder CORPUS OUTFILE [--sets A,B,...] [--threads N]"
                       " [--nets DIR] [--natural-weight W] [--lags LO,HI]");
  const std::string lags = options.about("--lags");
  options.list("--sets", &c->sets)
      .integer("--threads", &c->threads, 1)
      .text("--nets", &c->nets)
      .number("--natural-weight", &c->naturalWeight)
      .custom("--lags", [&](const std::string& value) { c->lags = parseLagRange(lags, value); });
  std::vector<std::string> leading;
  if (!options.parse(argc, argv, 2, &leading)) return false;
  c->corpus = leading[0];
  c->out = leading[1];
  if (c->sets.empty()) fail("hx-train-decoder: --sets names no mixture set");
  return true;
}

struct example {
  std::vector<decoderFrame> frames;
  std::vector<int> ref;  ///< lags, 0 unvoiced
  double weight = 1.0;
};

std::vector<example> loadExamples(const commandLine& cl, int nChan) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> setOf;
  for (const std::string& set : cl.sets)
    for (const auto& row : readTable(cl.corpus + "/lists/" + set + ".mix")) {
      rows.push_back(row);
      setOf.push_back(set);
    }
  std::vector<example> examples(rows.size());
  networkSource networks;
  if (!cl.nets.empty()) networks.extraDirs.push_back(cl.nets);
  programSettings settings = harmexSettings();
  settings.analysis.lagRange = cl.lags;
  parallelFor(static_cast<int>(rows.size()), cl.threads, [&](int i) {
    const std::string mix = cl.corpus + "/mix/" + setOf[i] + "/" + rows[i][0];
    const std::vector<float> x = readTextFloats((mix + ".txt").c_str());
    analyseSamples(settings, nChan, x, networks, kAnalysisSpanFrames, analysisCheckpoint(),
                   segmentObserver(), false, &examples[i].frames);
    examples[i].ref = readLags(mix + ".ref");
    examples[i].weight = rows[i].size() > 2 && isRecordedSpeaker(rows[i][2]) ? cl.naturalWeight : 1;
  });
  return examples;
}

int refAt(const example& ex, size_t j) { return j < ex.ref.size() ? ex.ref[j] : 0; }

bool within(int lag, int ref, double share) {
  return ref > 0 && std::fabs(static_cast<double>(lag) / ref - 1.0) <= share;
}

/// Weighted cross-entropy of each frame's choice and its gradient, in frame order.
struct emissionFit {
  const std::vector<example>* examples;
  int threads;
  pitchLagRange lags;
  double l2 = 1e-4;
};

double frameLoss(const decoderFrame& e, int ref, const decoderWeights& w, double* grad) {
  const frameSummary s = summariseFrame(e);
  std::vector<decoderFeatureVector> phi(e.numLags);
  std::vector<double> score(e.numLags);
  double top = 0.0;  // the unvoiced state scores 0
  for (int i = 0; i < e.numLags; ++i) {
    decoderFeatures(e, s, i, &phi[i]);
    double v = 0.0;
    for (int k = 0; k < kDecoderFeatures; ++k) v += w.emission[k] * phi[i][k];
    score[i] = v;
    top = std::max(top, v);
  }
  double all = std::exp(-top), good = ref > 0 ? 0.0 : all;
  for (int i = 0; i < e.numLags; ++i) {
    const double p = std::exp(score[i] - top);
    all += p;
    if (within(e.minLag + i, ref, 0.05)) good += p;
  }
  if (good <= 0.0) return 0.0;
  for (int i = 0; i < e.numLags; ++i) {
    const double p = std::exp(score[i] - top);
    const double q = within(e.minLag + i, ref, 0.05) ? p / good : 0.0;
    const double d = p / all - q;
    for (int k = 0; k < kDecoderFeatures; ++k) grad[k] += d * phi[i][k];
  }
  return std::log(all) - std::log(good);
}

lbfgsfloatval_t emissionLoss(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g,
                             const int n, const lbfgsfloatval_t) {
  const emissionFit& fit = *static_cast<emissionFit*>(instance);
  const std::vector<example>& examples = *fit.examples;
  decoderWeights w;
  for (int k = 0; k < kDecoderFeatures; ++k) w.emission[k] = x[k];
  std::vector<double> loss(examples.size(), 0.0), mass(examples.size(), 0.0);
  std::vector<std::array<double, kDecoderFeatures>> grads(examples.size());
  parallelFor(static_cast<int>(examples.size()), fit.threads, [&](int m) {
    grads[m].fill(0.0);
    const example& ex = examples[m];
    std::array<double, kDecoderFeatures> frameGrad;
    for (size_t j = 0; j < ex.frames.size(); ++j) {
      const int ref = refAt(ex, j);
      if (ref > fit.lags.hi * 1.05 || (ref > 0 && ref < fit.lags.lo * 0.95)) continue;
      frameGrad.fill(0.0);
      loss[m] += ex.weight * frameLoss(ex.frames[j], ref, w, frameGrad.data());
      mass[m] += ex.weight;
      for (int k = 0; k < kDecoderFeatures; ++k) grads[m][k] += ex.weight * frameGrad[k];
    }
  });
  double total = 0.0, weight = 0.0;
  for (int k = 0; k < n; ++k) g[k] = 0.0;
  for (size_t m = 0; m < examples.size(); ++m) {
    total += loss[m];
    weight += mass[m];
    for (int k = 0; k < n; ++k) g[k] += grads[m][k];
  }
  for (int k = 0; k < n; ++k) g[k] /= weight;
  total /= weight;
  for (int k = 1; k < n; ++k) {
    total += fit.l2 * x[k] * x[k];
    g[k] += 2.0 * fit.l2 * x[k];
  }
  return total;
}

decoderFeatureVector fitEmission(const std::vector<example>& examples, int threads,
                                 const pitchLagRange& lags) {
  emissionFit fit{&examples, threads, lags};
  const lbfgsMinimum found = minimiseByLbfgs(std::vector<double>(kDecoderFeatures, 0.0),
                                             progressStop(300), emissionLoss, &fit);
  std::printf("  emission fit: loss %.5f per frame (L-BFGS status %d)\n", found.value,
              found.status);
  decoderFeatureVector w;
  std::copy(found.x.begin(), found.x.end(), w.begin());
  return w;
}

/// The decoded tracks of every example under w.
std::vector<f0Track> decodeAll(const std::vector<example>& examples, const decoderWeights& w,
                               int threads, const pitchLagRange& lags) {
  std::vector<f0Track> tracks(examples.size());
  parallelFor(static_cast<int>(examples.size()), threads, [&](int m) {
    trackDecoder d(w, 16000, lags);
    d.addSegment(examples[m].frames);
    tracks[m] = d.track();
  });
  return tracks;
}

/// Weighted share of frames right: within 10 % of a voiced reference or unvoiced with it.
double pathAccuracy(const std::vector<example>& examples, const std::vector<f0Track>& tracks) {
  double right = 0.0, all = 0.0;
  for (size_t m = 0; m < examples.size(); ++m)
    for (size_t j = 0; j < tracks[m].size(); ++j) {
      const int ref = refAt(examples[m], j);
      const f0Frame& f = tracks[m][j];
      const bool ok =
          ref > 0 ? f.voiced && within(static_cast<int>(std::lround(16000.0 / f.f0Hz)), ref, 0.10)
                  : !f.voiced;
      right += ok ? examples[m].weight : 0.0;
      all += examples[m].weight;
    }
  return all > 0.0 ? right / all : 0.0;
}

/// Weighted log-loss of the voicing confidence.
double voicingLogLoss(const std::vector<example>& examples, const std::vector<f0Track>& tracks) {
  double loss = 0.0, all = 0.0;
  for (size_t m = 0; m < examples.size(); ++m)
    for (size_t j = 0; j < tracks[m].size(); ++j) {
      const double p = std::clamp(tracks[m][j].confidence, 1e-6, 1.0 - 1e-6);
      loss -= examples[m].weight * std::log(refAt(examples[m], j) > 0 ? p : 1.0 - p);
      all += examples[m].weight;
    }
  return all > 0.0 ? loss / all : 0.0;
}

void searchCosts(const std::vector<example>& examples, int threads, const pitchLagRange& lags,
                 decoderWeights* w) {
  double best = -1.0;
  decoderWeights found = *w;
  const auto tryCosts = [&](double octave, double voicing) {
    decoderWeights t = *w;
    t.octaveCost = octave;
    t.voicingCost = voicing;
    const double a = pathAccuracy(examples, decodeAll(examples, t, threads, lags));
    if (a > best) best = a, found = t;
  };
  for (double octave : {2.0, 5.0, 10.0, 20.0, 40.0, 80.0})
    for (double voicing : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0}) tryCosts(octave, voicing);
  const decoderWeights coarse = found;
  for (double a : {0.6, 0.8, 1.0, 1.25, 1.6})
    for (double b : {0.6, 0.8, 1.0, 1.25, 1.6})
      tryCosts(coarse.octaveCost * a, coarse.voicingCost * b);
  *w = found;
  std::printf("  costs: octave %.3g, voicing %.3g: %.2f %% of frames right\n", w->octaveCost,
              w->voicingCost, 100.0 * best);
}

void searchPosteriorScale(const std::vector<example>& examples, int threads,
                          const pitchLagRange& lags, decoderWeights* w) {
  double best = 1e300;
  double found = 1.0;
  for (double s : {0.2, 0.3, 0.45, 0.6, 0.8, 1.0, 1.3, 1.7, 2.2}) {
    decoderWeights t = *w;
    t.posteriorScale = s;
    const double loss = voicingLogLoss(examples, decodeAll(examples, t, threads, lags));
    if (loss < best) best = loss, found = s;
  }
  w->posteriorScale = found;
  std::printf("  posterior scale %.3g: voicing log-loss %.4f\n", found, best);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-train-decoder", [&] {
    commandLine cl;
    if (!parse(argc, argv, &cl)) return kUsageStatus;
    // Mixtures run side by side, each analysis on one thread.
    setenv("HARMEX_THREADS", "1", 1);
    std::array<decoderWeights, kDecoderBlocks> blocks;
    for (int nChan : {128, 64}) {
      const std::vector<example> examples = loadExamples(cl, nChan);
      long frames = 0;
      for (const example& ex : examples) frames += static_cast<long>(ex.frames.size());
      std::printf("%d channels: %zu mixtures, %ld frames\n", nChan, examples.size(), frames);
      decoderWeights& w = blocks[nChan == 128 ? 0 : 1];
      w.emission = fitEmission(examples, cl.threads, cl.lags);
      searchCosts(examples, cl.threads, cl.lags, &w);
      searchPosteriorScale(examples, cl.threads, cl.lags, &w);
      std::printf("  emission:");
      for (double v : w.emission) std::printf(" %.4g", v);
      std::printf("\n");
      std::fflush(stdout);
    }
    writeDecoderWeights(cl.out, blocks);
    std::printf("hx-train-decoder: weights in %s\n", cl.out.c_str());
    return 0;
  });
}
