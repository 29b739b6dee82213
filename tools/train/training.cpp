/*
 * Fits the pitch-mask networks in stages and measures them on held-out utterances. The outputs of
 * the finished single-unit networks are both the inputs of the multi-unit networks and the scores
 * that pick the two-candidate pairs, so trainNetworks cannot reorder its stages. Sample builders
 * append to a trainingSet the caller owns; those for multi-unit and two-candidate samples also
 * serve validate, which therefore tests on samples made as in training. Targets are +1 and -1, so
 * an output above 0 means yes, and a single-unit value that cannot be computed is stored as the
 * neutral 0. Parallel jobs write only to slots of their own index.
 */
#include "training.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "net_files.h"
#include "parallel.h"

namespace {

// Base of the seeds for weight initialisation. Single-unit networks add the channel, multi-unit
// networks 1000 plus the channel and two-candidate networks 2000 plus the class, so with 128
// channels the ranges 4242 to 4369, 5242 to 5369 and 6243 to 6245 stay apart.
constexpr std::uint64_t kWeightSeed = 4242;
// Peaks of the mean probability within this margin of the best compete for the pitch of a frame.
// harmex lets peaks within 0.1 challenge; a wider margin gives the two-candidate networks more
// pairs from the ideal masks, which separate the true lag more clearly than run-time masks.
constexpr double kChallengeMargin = 0.25;

// Used on the wrong-lag inputs before they reach a network or a training set; one NaN or infinity
// among them rejects the whole unit.
bool allFinite(const float* in) {
  for (int i = 0; i < kSingleUnitInputs; ++i)
    if (!std::isfinite(in[i])) return false;
  return true;
}

/// Maximal runs of frames with a wrong lag that stay voiced or unvoiced throughout.
std::vector<std::pair<int, int>> wrongLagStretches(const utteranceUnits& u) {
  // With altLag 0,160,160,90 and ref 0,80,80,0 the runs are [1,2] and [3,3]: frame 0 has no wrong
  // lag, and the change from voiced to unvoiced splits the rest. Both ends are inclusive.
  std::vector<std::pair<int, int>> runs;
  for (int j = 0; j < u.numFrame;) {
    if (u.altLag[j] == 0) {
      ++j;
      continue;
    }
    int e = j;
    while (e + 1 < u.numFrame && u.altLag[e + 1] > 0 && (u.ref[e + 1] > 0) == (u.ref[j] > 0)) ++e;
    runs.push_back({j, e});
    j = e + 1;
  }
  return runs;
}

// Units are stored frame by frame, with the channels of a frame adjacent. The cast comes first so
// that the whole index is computed in size_t.
const float* inputsOf(const utteranceUnits& u, int frame, int chan) {
  return &u.suIn[(static_cast<size_t>(frame) * u.nChan + chan) * kSingleUnitInputs];
}

/// Maximal runs of reference-voiced frames: [first, last] pairs.
std::vector<std::pair<int, int>> voicedStretches(const std::vector<int>& ref) {
  std::vector<std::pair<int, int>> runs;
  const int n = static_cast<int>(ref.size());
  for (int j = 0; j < n;) {
    if (ref[j] == 0) {
      ++j;
      continue;
    }
    // e is the last frame of the run, not one past it, so the callers loop with <= and a single
    // voiced frame gives first == last.
    int e = j;
    while (e + 1 < n && ref[e + 1] > 0) ++e;
    runs.push_back({j, e});
    j = e + 1;
  }
  return runs;
}

/// Mean single-unit probability of the target-dominated units of a candidate frame at each lag
/// of the range trained for (index lag - lags.lo), and the probabilities themselves.
struct candidateScores {
  // Kept with the scores because each index is an offset from lags.lo; at and scoreAt do no range
  // check, so a lag must lie within lo to hi.
  pitchLagRange lags;
  std::vector<float> prob;   ///< [unit * lags.lags() + lag - lags.lo]
  std::vector<float> score;  ///< mean over units
  float at(int unit, int lag) const { return prob[unit * lags.lags() + lag - lags.lo]; }
  float scoreAt(int lag) const { return score[lag - lags.lo]; }
};

// Runs each unit's own channel network at every lag of the range, which costs units times lags
// evaluations per candidate frame. The unit index k counts positions in cf.chans, not channels.
candidateScores scoreCandidateFrame(const candidateFrame& cf, const std::vector<singleUnitNet>& su,
                                    int nChan, const pitchLagRange& lags) {
  candidateScores s;
  s.lags = lags;
  const int units = static_cast<int>(cf.chans.size());
  s.prob.resize(static_cast<size_t>(units) * lags.lags());
  s.score.assign(lags.lags(), 0.0f);
  for (int k = 0; k < units; ++k)
    for (int lag = lags.lo; lag <= lags.hi; ++lag) {
      float in[kSingleUnitInputs];
      singleUnitInputs(cf.rows[k].at(lag), lag, nChan, in);
      float p = evalSingleUnitNet(su[cf.chans[k]], in);
      // A single NaN would spoil the mean of this lag for all units. Replaced by 0 the unit pulls
      // neither way, though it still counts in the divisor below.
      if (!std::isfinite(p)) p = 0.0f;
      s.prob[k * lags.lags() + lag - lags.lo] = p;
      s.score[lag - lags.lo] += p;
    }
  for (float& v : s.score) v = v / static_cast<float>(units);
  return s;
}

/// The local peak of the score nearest to lag within 5 % of it, or lag itself.
int nearestPeak(const candidateScores& s, int lag) {
  // Integer division makes 5 % of a lag below 40 just 1 or less, so the floor of 2 keeps the
  // search useful there: lag 30 searches 28 to 32, lag 100 searches 95 to 105.
  const int reach = std::max(2, lag / 20);
  int best = lag, bestDist = reach + 1;
  // The bounds stay one inside the range because the peak test reads both neighbours. Lags are
  // visited upwards and only a strictly smaller distance replaces the best, so of two equally near
  // peaks the shorter lag wins.
  for (int l = std::max(s.lags.lo + 1, lag - reach); l <= std::min(s.lags.hi - 1, lag + reach);
       ++l) {
    const float v = s.scoreAt(l);
    if (v > s.scoreAt(l - 1) && v > s.scoreAt(l + 1) && std::abs(l - lag) < bestDist) {
      best = l;
      bestDist = std::abs(l - lag);
    }
  }
  return best;
}

// Trains one network per channel as independent jobs. build fills the samples of its channel and
// runs on several threads at once, so it may only read shared data. The set lives inside the job,
// which limits memory to the channels in progress.
template <typename Net, typename Convert>
std::vector<Net> trainPerChannel(int nChan, int threads, int nHid, const trainingOptions& opt,
                                 std::uint64_t seedBase, Convert convert,
                                 const std::function<void(int, trainingSet&)>& build) {
  std::vector<Net> nets(nChan);
  parallelFor(nChan, threads, [&](int c) {
    trainingSet s;
    build(c, s);
    // Has to follow build, since the balance between positives and negatives is known only once
    // the samples of all utterances are in.
    balanceClasses(s);
    mlpOptions mo;
    mo.maxIterations = opt.iterations;
    mo.l2 = opt.l2;
    // The seed depends on the channel and not on the thread, so the number of threads does not
    // alter the starting point of a network.
    mo.seed = seedBase + static_cast<std::uint64_t>(c);
    nets[c] = convert(trainMlp(s, nHid, mo).net);
  });
  return nets;
}

// Until finish is called, hit and fa hold plain counts, not rates.
void count(classFigures& f, bool truth, bool said) {
  if (truth) {
    ++f.pos;
    f.hit += said ? 1 : 0;
  } else {
    ++f.neg;
    f.fa += said ? 1 : 0;
  }
}

// Turns the counts into rates, so it must run once, after the last count. A class without samples
// keeps its 0 instead of dividing by zero.
void finish(classFigures& f) {
  if (f.pos > 0) f.hit /= static_cast<double>(f.pos);
  if (f.neg > 0) f.fa /= static_cast<double>(f.neg);
}

}  // namespace

void progress(const std::string& what) {
  using clock = std::chrono::steady_clock;
  // Set on the first call, so times are relative to the first message and not to the start of the
  // program.
  static const clock::time_point start = clock::now();
  const double s = std::chrono::duration<double>(clock::now() - start).count();
  std::printf("hx-train: %7.1f s  %s\n", s, what.c_str());
  // Long stages follow each message; without the flush it could sit in the buffer when the output
  // goes to a file or pipe.
  std::fflush(stdout);
}

// Units not marked finite are skipped and keep the 0 the vector starts with, so the result has a
// value for every unit and can be indexed without further checks.
std::vector<float> unitProbabilities(const utteranceUnits& u,
                                     const std::vector<singleUnitNet>& su) {
  std::vector<float> p(static_cast<size_t>(u.numFrame) * u.nChan, 0.0f);
  for (int j = 0; j < u.numFrame; ++j)
    for (int c = 0; c < u.nChan; ++c)
      if (u.finite[j * u.nChan + c]) {
        const float v = evalSingleUnitNet(su[c], inputsOf(u, j, c));
        p[j * u.nChan + c] = std::isfinite(v) ? v : 0.0f;
      }
  return p;
}

// Appends to s, so one set can gather a channel over many utterances. In voiced frames the ideal
// mask decides the target; in the others every finite unit is a negative, whatever the mask says.
void addSingleUnitSamples(const utteranceUnits& u, int chan, const trainingOptions& opt,
                          trainingSet& s) {
  s.nIn = kSingleUnitInputs;
  for (int j = 0; j < u.numFrame; ++j) {
    const size_t unit = static_cast<size_t>(j) * u.nChan + chan;
    if (!u.finite[unit]) continue;
    if (u.ref[j] > 0)
      s.add(inputsOf(u, j, chan), u.ibm[unit] ? 1.0f : -1.0f, 1.0f);
    else
      s.add(inputsOf(u, j, chan), -1.0f, static_cast<float>(opt.unvoicedWeight));
    // Reached only by units that passed the finite test above, and the input at the wrong lag is
    // tested again on its own. Unvoiced frames are excluded because their wrong lag is a random
    // one, not a multiple of a reference.
    if (opt.subharmonicWeight > 0.0 && u.ref[j] > 0 && u.altLag[j] > 0) {
      const float* alt = &u.altIn[unit * kSingleUnitInputs];
      if (allFinite(alt)) s.add(alt, -1.0f, static_cast<float>(opt.subharmonicWeight));
    }
  }
}

// Same layout as unitProbabilities, but the inputs come from altIn, and finiteness is tested on
// the values themselves.
std::vector<float> wrongLagProbabilities(const utteranceUnits& u,
                                         const std::vector<singleUnitNet>& su) {
  std::vector<float> p(static_cast<size_t>(u.numFrame) * u.nChan, 0.0f);
  for (int j = 0; j < u.numFrame; ++j) {
    if (u.altLag[j] == 0) continue;
    for (int c = 0; c < u.nChan; ++c) {
      const float* in = &u.altIn[(static_cast<size_t>(j) * u.nChan + c) * kSingleUnitInputs];
      if (!allFinite(in)) continue;
      const float v = evalSingleUnitNet(su[c], in);
      p[j * u.nChan + c] = std::isfinite(v) ? v : 0.0f;
    }
  }
  return p;
}

// altProb must come from wrongLagProbabilities for the same utterance. Every unit of a run becomes
// a negative, even where the ideal mask is set, because a mask along a wrong contour should stay
// empty.
void addWrongContourSamples(const utteranceUnits& u, const std::vector<float>& altProb, int chan,
                            float weight, trainingSet& s) {
  s.nIn = multiUnitInputCount(u.nChan);
  std::vector<float> in(s.nIn);
  for (const auto& run : wrongLagStretches(u)) {
    const contourView k{run.first, run.second, u.numFrame, u.nChan, altProb.data(), nullptr};
    for (int j = run.first; j <= run.second; ++j) {
      multiUnitInputs(k, j, chan, in.data());
      s.add(in.data(), -1.0f, weight);
    }
  }
}

// Unlike the single-unit samples, units with non-finite inputs are kept: they enter with
// probability 0 and their ideal-mask target.
void addMultiUnitSamples(const utteranceUnits& u, const std::vector<float>& prob, int chan,
                         trainingSet& s) {
  s.nIn = multiUnitInputCount(u.nChan);
  std::vector<float> in(s.nIn);
  for (const auto& run : voicedStretches(u.ref)) {
    const contourView k{run.first, run.second, u.numFrame, u.nChan, prob.data(), nullptr};
    for (int j = run.first; j <= run.second; ++j) {
      multiUnitInputs(k, j, chan, in.data());
      s.add(in.data(), u.ibm[j * u.nChan + chan] ? 1.0f : -1.0f, 1.0f);
    }
  }
}

void addTwoCandidateSamples(const utteranceUnits& u, const std::vector<singleUnitNet>& su,
                            trainingSet sets[4]) {
  // Set before any sample is added, so that the classes that get no pair still have a valid input
  // count. Index 0 stays unused, as class 0 means the two lags form no pair.
  for (int k = 1; k <= 3; ++k) sets[k].nIn = 2;
  const pitchLagRange& lags = u.lags;
  for (const candidateFrame& cf : u.candidates) {
    const candidateScores s = scoreCandidateFrame(cf, su, u.nChan, lags);
    float max = s.score[0];
    for (int l = lags.lo; l < lags.hi; ++l) max = std::max(max, s.scoreAt(l));
    // The reference lag is moved to the peak the networks actually produce near it, since the
    // competitors are peaks of the same score.
    const int truth = nearestPeak(s, cf.ref);
    // A frame whose true peak is too weak gives no pairs: with a best score of 0.80 the limit is
    // 0.55, so a true peak at 0.50 drops the frame.
    if (static_cast<double>(s.scoreAt(truth)) <= max - kChallengeMargin) continue;
    for (int q = lags.lo + 1; q < lags.hi; ++q) {
      const float v = s.scoreAt(q);
      const int cls = lagRatioClass(truth, q);
      if (cls == 0 || !(v > s.scoreAt(q - 1) && v > s.scoreAt(q + 1)) ||
          static_cast<double>(v) <= max - kChallengeMargin)
        continue;
      // Pairs are ordered by lag, not by truth, so the input does not reveal the answer. With
      // truth 160 and a rival at 80, diff is the mean probability at 80 minus that at 160, the
      // second input is 80/300 = 0.267, and the target is +1 because the longer lag is right.
      const int lo = std::min(truth, q), hi = std::max(truth, q);
      float diff = 0.0f;
      for (size_t unit = 0; unit < cf.chans.size(); ++unit)
        diff = diff + (s.at(static_cast<int>(unit), lo) - s.at(static_cast<int>(unit), hi));
      diff = diff / static_cast<float>(cf.chans.size());
      const float in[2] = {diff, static_cast<float>(lo) / 300.0f};
      sets[cls].add(in, truth == hi ? 1.0f : -1.0f, 1.0f);
    }
  }
}

trainedNetworks trainNetworks(const std::vector<utteranceUnits>& train, int nChan,
                              const trainingOptions& opt, int threads) {
  trainedNetworks nets;
  nets.su = trainPerChannel<singleUnitNet>(nChan, threads, kSingleUnitHidden, opt, kWeightSeed,
                                           toSingleUnitNet, [&](int c, trainingSet& s) {
                                             for (const utteranceUnits& u : train)
                                               addSingleUnitSamples(u, c, opt, s);
                                           });
  progress("single-unit networks trained");
  // Computed once per utterance and then only read, because the multi-unit job of every channel
  // needs the probabilities of the whole utterance. altProb stays empty when wrong contours have
  // no weight, and the same condition guards its use below.
  std::vector<std::vector<float>> prob(train.size()), altProb(train.size());
  parallelFor(static_cast<int>(train.size()), threads, [&](int i) {
    prob[i] = unitProbabilities(train[i], nets.su);
    if (opt.wrongContourWeight > 0.0) altProb[i] = wrongLagProbabilities(train[i], nets.su);
  });
  nets.mu = trainPerChannel<multiUnitNet>(nChan, threads, kMultiUnitHidden, opt, kWeightSeed + 1000,
                                          toMultiUnitNet, [&](int c, trainingSet& s) {
                                            for (size_t i = 0; i < train.size(); ++i) {
                                              addMultiUnitSamples(train[i], prob[i], c, s);
                                              if (opt.wrongContourWeight > 0.0)
                                                addWrongContourSamples(
                                                    train[i], altProb[i], c,
                                                    static_cast<float>(opt.wrongContourWeight), s);
                                            }
                                          });

  progress("multi-unit networks trained");
  // Pairs are collected per utterance and merged in utterance order afterwards, so the order of
  // the samples does not depend on which thread finishes first.
  std::vector<std::array<trainingSet, 4>> perUtt(train.size());
  parallelFor(static_cast<int>(train.size()), threads,
              [&](int i) { addTwoCandidateSamples(train[i], nets.su, perUtt[i].data()); });
  // Class 0 is not trained, so its entry would otherwise hold indeterminate values.
  std::memset(nets.twoCF, 0, sizeof nets.twoCF);
  int pairs[4] = {0, 0, 0, 0};
  parallelFor(3, threads, [&](int k) {
    const int cls = k + 1;
    trainingSet s;
    s.nIn = 2;
    for (const auto& sets : perUtt) {
      const trainingSet& p = sets[cls];
      for (int n = 0; n < p.size(); ++n) s.add(&p.x[n * 2], p.target[n], p.weight[n]);
    }
    balanceClasses(s);
    mlpOptions mo;
    mo.maxIterations = opt.iterations;
    mo.l2 = opt.l2;
    mo.seed = kWeightSeed + 2000 + cls;
    nets.twoCF[cls] = toTwoCandidateNet(trainMlp(s, kTwoCandidateHidden, mo).net);
    pairs[cls] = s.size();
  });
  progress("two-candidate networks trained on " + std::to_string(pairs[1]) + ", " +
           std::to_string(pairs[2]) + ", " + std::to_string(pairs[3]) + " pairs");
  return nets;
}

// Accumulates over all utterances before turning counts into rates, so long utterances weigh more
// than short ones. Figures along wrong contours are computed even if training used no such
// negatives.
validationFigures validate(const trainedNetworks& nets, const std::vector<utteranceUnits>& dev,
                           int nChan) {
  validationFigures v;
  long unvoiced = 0, wrongUnits = 0;
  for (const utteranceUnits& u : dev) {
    const std::vector<float> prob = unitProbabilities(u, nets.su);
    for (int j = 0; j < u.numFrame; ++j)
      for (int c = 0; c < nChan; ++c) {
        // Without this test the stored 0 of a unit that could not be evaluated would count as a
        // correct rejection or a miss.
        if (!u.finite[j * nChan + c]) continue;
        const bool said = prob[j * nChan + c] > 0.0f;
        if (u.ref[j] > 0) {
          count(v.suVoiced, u.ibm[j * nChan + c] != 0, said);
        } else {
          ++unvoiced;
          v.suUnvoicedFa += said ? 1 : 0;
        }
      }
    const std::vector<float> altProb = wrongLagProbabilities(u, nets.su);
    for (int c = 0; c < nChan; ++c) {
      // Fresh sets for each channel, since the builders append and leftovers would be counted
      // again.
      trainingSet s, wrong;
      addMultiUnitSamples(u, prob, c, s);
      for (int n = 0; n < s.size(); ++n)
        count(v.mu, s.target[n] > 0,
              evalMultiUnitNet(nets.mu[c], &s.x[static_cast<size_t>(n) * s.nIn], s.nIn) > 0.0f);
      // The weight is of no consequence here, as only the inputs are read back.
      addWrongContourSamples(u, altProb, c, 1.0f, wrong);
      for (int n = 0; n < wrong.size(); ++n) {
        ++wrongUnits;
        v.muWrongFa += evalMultiUnitNet(nets.mu[c], &wrong.x[static_cast<size_t>(n) * wrong.nIn],
                                        wrong.nIn) > 0.0f;
      }
    }
    trainingSet sets[4];
    addTwoCandidateSamples(u, nets.su, sets);
    for (int k = 1; k <= 3; ++k)
      for (int n = 0; n < sets[k].size(); ++n)
        count(v.twoCF[k], sets[k].target[n] > 0,
              evalTwoCandidateNet(nets.twoCF[k], sets[k].x[n * 2], sets[k].x[n * 2 + 1]) > 0.0f);
  }
  finish(v.suVoiced);
  finish(v.mu);
  for (int k = 1; k <= 3; ++k) finish(v.twoCF[k]);
  if (unvoiced > 0) v.suUnvoicedFa /= static_cast<double>(unvoiced);
  if (wrongUnits > 0) v.muWrongFa /= static_cast<double>(wrongUnits);
  return v;
}

// Expects figures from validate, where hit and fa are already rates.
void printValidation(std::FILE* f, int nChan, size_t nTrain, size_t nDev,
                     const validationFigures& v) {
  std::fprintf(f, "%d channels: %zu training mixtures, %zu development mixtures\n", nChan, nTrain,
               nDev);
  std::fprintf(
      f, "  single-unit, voiced frames at the reference lag: HIT %.3f FA %.3f (%ld / %ld units)\n",
      v.suVoiced.hit, v.suVoiced.fa, v.suVoiced.pos, v.suVoiced.neg);
  std::fprintf(f, "  single-unit, unvoiced frames at random lags: FA %.3f\n", v.suUnvoicedFa);
  std::fprintf(f, "  multi-unit along the reference contour: HIT %.3f FA %.3f HIT-FA %.3f\n",
               v.mu.hit, v.mu.fa, v.mu.hit - v.mu.fa);
  std::fprintf(
      f,
      "  multi-unit along wrong contours (twice the reference lag; unvoiced stretches): FA %.3f\n",
      v.muWrongFa);
  // Accuracy is rebuilt from the rates: 30 positives with hit 0.9 and 10 negatives with fa 0.2
  // give (27 + 8) / 40 = 0.875. The lower bound of 1 on the divisor makes a class without pairs
  // print 0.000.
  for (int k = 1; k <= 3; ++k)
    std::fprintf(f, "  two-candidate class %d: accuracy %.3f (%ld pairs)\n", k,
                 (v.twoCF[k].hit * v.twoCF[k].pos + (1 - v.twoCF[k].fa) * v.twoCF[k].neg) /
                     std::max(1L, v.twoCF[k].pos + v.twoCF[k].neg),
                 v.twoCF[k].pos + v.twoCF[k].neg);
}
