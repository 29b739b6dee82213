#include "estimation/track_selector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimation/period_guard.h"
#include "io/float_file.h"
#include "model/pitch.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"

namespace {

/// Channels with a centre frequency below this carry the resolved harmonics of speech.
constexpr double kLowHighSplitHz = 1000.0;
/// Half-width of the running median of the first track, frames (1 s each side).
constexpr int kMedianHalfWidth = 100;
/// Relative tolerance of the 2:1 and 3:1 F0 relations between contours.
constexpr double kHarmonicTolerance = 0.08;
/// Cap of the strength ratio of a contour at 2 or 3 times the F0.
constexpr double kMaxStrengthRatio = 4.0;
/// F0 the absolute-pitch feature is relative to, Hz.
constexpr double kPitchReferenceHz = 150.0;
/// A lag change of 1/20 octave a frame counts as 1 (the wobble feature is capped there).
constexpr double kWobbleScale = 20.0;
/// Samples of a frame's step at the rate harmex analyses (10 ms); a frame's energy is measured
/// over two steps (20 ms).
int frameStep() { return frameStepSamples(harmexSettings().sampFreq); }
/// Frame energies are taken relative to the loudest frame, in units of 60 dB, down to -90 dB.
constexpr double kEnergyFloorDb = -90.0, kEnergyUnitDb = 60.0;

/// Number of channels whose centre frequency is below kLowHighSplitHz.
int lowChannelCount(int nChan) {
  const programSettings& s = harmexSettings();
  gammaToneFilterBank bank({kLowCF, kHighCF, nChan, s.sampFreq});
  int low = 0;
  while (low < nChan && bank.filters[low]->cf < kLowHighSplitHz) ++low;
  return low;
}

struct maskSummary {
  double sum = 0.0;  ///< positive values, all channels
  double low = 0.0;  ///< positive values, channels below 1 kHz
  int units = 0;     ///< channels with a positive value
};

/// The mask of contour i at frame j, inside its range.
maskSummary summariseMask(const harmexResult& r, int i, int j, int lowChannels) {
  maskSummary m;
  const float* mask = r.contours[i].maskAt(j, r.nChan);
  for (int c = 0; c < r.nChan; ++c) {
    const float v = mask[c];
    if (v <= 0.0f) continue;
    m.sum += v;
    m.units += 1;
    if (c < lowChannels) m.low += v;
  }
  return m;
}

/// What a contour is over its whole length.
struct contourExtent {
  int first = -1, last = -1, voicedFrames = 0;
  double meanStrength = 0.0;  ///< mean over its voiced frames of the mask sum / nChan
  double peakStrength = 0.0;  ///< largest mask sum / nChan over its voiced frames
  double meanUnits = 0.0;     ///< mean share of the channels in its mask
  double lagWobble = 0.0;     ///< mean |log2| change of its lag from frame to frame
  double outshone = 0.0;      ///< share of its frames where another contour's mask is larger
};

double log2Ratio(int lagA, int lagB) { return std::log2(static_cast<double>(lagA) / lagB); }

/// True when the F0 of lag `higher` is 2 or 3 times that of lag `lower`.
bool isMultipleOf(int lower, int higher) {
  const double ratio = static_cast<double>(lower) / higher;
  for (double m : {2.0, 3.0})
    if (std::fabs(ratio / m - 1.0) <= kHarmonicTolerance) return true;
  return false;
}

/// Running median of log2 lag of the voiced frames of a first track over +-kMedianHalfWidth
/// frames; 0 where the window holds no voiced frame.
std::vector<double> runningMedianLog2Lag(const std::vector<trackPoint>& track) {
  const int n = static_cast<int>(track.size());
  std::vector<double> median(n, 0.0);
  std::vector<double> window;
  for (int j = 0; j < n; ++j) {
    window.clear();
    for (int k = std::max(0, j - kMedianHalfWidth); k <= std::min(n - 1, j + kMedianHalfWidth); ++k)
      if (track[k].lag > 0) window.push_back(std::log2(static_cast<double>(track[k].lag)));
    if (window.empty()) continue;
    const size_t mid = window.size() / 2;
    std::nth_element(window.begin(), window.begin() + mid, window.end());
    median[j] = window[mid];
  }
  return median;
}

std::vector<contourExtent> contourExtents(const harmexResult& r) {
  std::vector<contourExtent> e(r.numContour());
  std::vector<double> strength(r.numContour());
  std::vector<int> moves(r.numContour(), 0);
  frameSweep sweep(r);
  for (int j = 0; j < r.numFrame; ++j) {
    double strongest = 0.0;
    const std::vector<int>& covering = sweep.at(j);
    for (int i : covering) {
      if (r.lag(i, j) <= 0) continue;
      const maskSummary m = summariseMask(r, i, j, 0);
      strength[i] = m.sum;
      strongest = std::max(strongest, m.sum);
      contourExtent& x = e[i];
      if (x.first < 0) x.first = j;
      x.last = j;
      x.voicedFrames += 1;
      x.meanStrength += m.sum / r.nChan;
      x.peakStrength = std::max(x.peakStrength, m.sum / r.nChan);
      x.meanUnits += static_cast<double>(m.units) / r.nChan;
      if (j > 0 && r.lag(i, j - 1) > 0) {
        x.lagWobble += std::fabs(log2Ratio(r.lag(i, j), r.lag(i, j - 1)));
        moves[i] += 1;
      }
    }
    for (int i : covering)
      if (r.lag(i, j) > 0 && strength[i] < strongest) e[i].outshone += 1.0;
  }
  for (int i = 0; i < r.numContour(); ++i) {
    contourExtent& x = e[i];
    if (x.voicedFrames == 0) continue;
    x.meanStrength /= x.voicedFrames;
    x.meanUnits /= x.voicedFrames;
    x.outshone /= x.voicedFrames;
    if (moves[i] > 0) x.lagWobble /= moves[i];
  }
  return e;
}

/// The features of the voiced contours at frame j, given their mask summaries.
std::vector<trackCandidate> frameCandidates(const harmexResult& r, int j,
                                            const std::vector<maskSummary>& masks,
                                            const std::vector<int>& voiced,
                                            const std::vector<contourExtent>& extents,
                                            double medianLog2Lag, int lowChannels) {
  const double nChan = r.nChan;
  const double sampFreq = harmexSettings().sampFreq;
  const double highChannels = std::max(1, r.nChan - lowChannels);
  double strongest = 0.0;
  for (const maskSummary& m : masks) strongest = std::max(strongest, m.sum);
  std::vector<trackCandidate> out;
  for (size_t k = 0; k < voiced.size(); ++k) {
    const int i = voiced[k];
    const int lag = r.lag(i, j);
    const maskSummary& m = masks[k];
    double multipleStrength = 0.0;  // the strongest contour at 2 or 3 times this F0
    bool isMultiple = false;        // this contour is at 2 or 3 times another's F0
    for (size_t o = 0; o < voiced.size(); ++o) {
      if (o == k) continue;
      const int other = r.lag(voiced[o], j);
      if (isMultipleOf(lag, other))
        multipleStrength = std::max(multipleStrength, masks[o].sum / std::max(m.sum, 1e-9));
      if (isMultipleOf(other, lag)) isMultiple = true;
    }
    const double fromMedian = medianLog2Lag > 0.0 ? medianLog2Lag - std::log2(lag) : 0.0;
    bool lowest = true, highest = true;  // in F0 among the contours voiced here
    for (int o : voiced) {
      lowest = lowest && r.lag(o, j) <= lag;
      highest = highest && r.lag(o, j) >= lag;
    }
    const int previousLag = j > 0 ? r.lag(i, j - 1) : 0;
    const contourExtent& e = extents[i];
    trackCandidate c{i, lag, {}};
    c.features = {1.0,
                  m.sum / nChan,
                  m.units / nChan,
                  lowChannels > 0 ? m.low / lowChannels : 0.0,
                  (m.sum - m.low) / highChannels,
                  strongest > 0.0 ? m.sum / strongest : 0.0,
                  m.sum >= strongest ? 1.0 : 0.0,
                  std::log1p(e.voicedFrames) / 7.0,
                  std::log1p(std::min(j - e.first, e.last - j)) / 5.0,
                  e.meanStrength,
                  std::fabs(fromMedian),
                  fromMedian,
                  fromMedian * fromMedian,
                  std::min(multipleStrength, kMaxStrengthRatio),
                  isMultiple ? 1.0 : 0.0,
                  std::log2(sampFreq / lag / kPitchReferenceHz),
                  std::log(static_cast<double>(voiced.size())),
                  previousLag > 0 ? std::fabs(log2Ratio(lag, previousLag)) : 0.0,
                  e.peakStrength,
                  e.meanUnits,
                  std::min(e.lagWobble * kWobbleScale, 1.0),
                  e.outshone,
                  lowest ? 1.0 : 0.0,
                  highest ? 1.0 : 0.0,
                  0.0,
                  0.0,
                  0.0};
    out.push_back(c);
  }
  return out;
}

/// Per frame the energy of its 20 ms in units of 60 dB relative to the loudest frame (0 at the
/// loudest, -1.5 at or below -90 dB).
std::vector<double> relativeFrameEnergy(const std::vector<float>& x, int numFrame) {
  std::vector<double> energy(numFrame, 0.0);
  const int step = frameStep();
  double loudest = 0.0;
  for (int j = 0; j < numFrame; ++j) {
    for (int n = j * step; n < (j + 2) * step && n < static_cast<int>(x.size()); ++n)
      energy[j] += static_cast<double>(x[n]) * x[n];
    loudest = std::max(loudest, energy[j]);
  }
  for (double& e : energy) {
    const double db = loudest > 0.0 && e > 0.0 ? 10.0 * std::log10(e / loudest) : kEnergyFloorDb;
    e = std::max(db, kEnergyFloorDb) / kEnergyUnitDb;
  }
  return energy;
}

/// Fills the signal features of the candidates of frame j.
void addSignalFeatures(const std::vector<float>& x, int j, double energy,
                       std::vector<trackCandidate>* candidates) {
  for (trackCandidate& c : *candidates) {
    c.features[kTrackFeatures - 3] = energy;
    c.features[kTrackFeatures - 2] = signalPeriodicity(x, j, c.lag, harmexSettings().sampFreq);
    c.features[kTrackFeatures - 1] =
        signalPeriodicity(x, j, std::max(1, (c.lag + 1) / 2), harmexSettings().sampFreq);
  }
}

/// The weights of one block in file order, visited by one function for reading and writing.
template <class Weights, class Visit>
void visitTrackBlock(Weights& w, Visit&& visit) {
  for (auto& x : w.emission) visit(x);
  for (auto& unit : w.hiddenIn)
    for (auto& x : unit) visit(x);
  for (auto& x : w.hiddenOut) visit(x);
  visit(w.switchCost);
  visit(w.jumpCost);
  visit(w.voicingCost);
  visit(w.voicingThreshold);
}

}  // namespace

std::vector<std::vector<trackCandidate>> trackCandidates(const harmexResult& r,
                                                         const std::vector<float>* signal) {
  const int lowChannels = lowChannelCount(r.nChan);
  const std::vector<double> energy =
      signal != nullptr ? relativeFrameEnergy(*signal, r.numFrame) : std::vector<double>();
  const std::vector<contourExtent> extents = contourExtents(r);
  const std::vector<double> median = runningMedianLog2Lag(selectTrack(r, trackRule()));
  std::vector<std::vector<trackCandidate>> all(r.numFrame);
  frameSweep sweep(r);
  for (int j = 0; j < r.numFrame; ++j) {
    std::vector<int> voiced;
    std::vector<maskSummary> masks;
    for (int i : sweep.at(j)) {
      if (r.lag(i, j) <= 0) continue;
      voiced.push_back(i);
      masks.push_back(summariseMask(r, i, j, lowChannels));
    }
    all[j] = frameCandidates(r, j, masks, voiced, extents, median[j], lowChannels);
    if (signal != nullptr) addSignalFeatures(*signal, j, energy[j], &all[j]);
  }
  return all;
}

int trackBlockIndex(int nChan, bool withSignal) {
  return (withSignal ? 2 : 0) + (nChan == 128 ? 0 : 1);
}

trackSelectorWeights readTrackWeights(const std::string& path, int nChan, bool withSignal) {
  floatFileCheck check;
  check.kind = "track weights";
  check.maxMagnitude = kMaxTrackWeight;
  const std::vector<float> all = readFloatFile(path, kTrackFileFloats, check);
  trackSelectorWeights w;
  size_t next = static_cast<size_t>(trackBlockIndex(nChan, withSignal)) * kTrackBlockFloats;
  visitTrackBlock(w, [&](double& x) { x = all[next++]; });
  return w;
}

void writeTrackWeights(const std::string& path,
                       const std::array<trackSelectorWeights, kTrackBlocks>& blocks) {
  std::vector<float> values;
  for (const trackSelectorWeights& w : blocks)
    visitTrackBlock(w, [&](double x) { values.push_back(static_cast<float>(x)); });
  writeFloatFile(path, values);
}

double candidateScore(const trackSelectorWeights& w, const trackCandidate& c) {
  double s = 0.0;
  for (int k = 0; k < kTrackFeatures; ++k) s += w.emission[k] * c.features[k];
  for (int h = 0; h < kTrackHidden; ++h) {
    double a = 0.0;
    for (int k = 0; k < kTrackFeatures; ++k) a += w.hiddenIn[h][k] * c.features[k];
    s += w.hiddenOut[h] * std::tanh(a);
  }
  return s;
}

transitionCounts countTransition(const trackCandidate* a, const trackCandidate* b) {
  transitionCounts m;
  if ((a == nullptr) != (b == nullptr))
    m.voicingChanges = 1.0;
  else if (a != nullptr && a->contour != b->contour) {
    m.switches = 1.0;
    m.octaves = std::fabs(log2Ratio(a->lag, b->lag));
  }
  return m;
}

double transitionCost(const trackSelectorWeights& w, const trackCandidate* a,
                      const trackCandidate* b) {
  const transitionCounts m = countTransition(a, b);
  if (m.voicingChanges > 0.0) return w.voicingCost;
  if (m.switches == 0.0) return 0.0;
  return w.switchCost + w.jumpCost * m.octaves;
}

std::vector<trackPoint> viterbiTrack(const std::vector<std::vector<trackCandidate>>& candidates,
                                     const std::vector<std::vector<double>>& scores,
                                     const trackSelectorWeights& w) {
  const int n = static_cast<int>(candidates.size());
  // State k < size: candidate k; state size: no contour. back[j][k]: the best previous state.
  std::vector<std::vector<int>> back(n);
  std::vector<double> previous, current;
  for (int j = 0; j < n; ++j) {
    const std::vector<trackCandidate>& here = candidates[j];
    const int states = static_cast<int>(here.size()) + 1;
    const int none = states - 1;
    current.assign(states, 0.0);
    back[j].assign(states, -1);
    for (int k = 0; k < states; ++k) {
      const double emission = k == none ? w.voicingThreshold : scores[j][k];
      if (j == 0) {
        current[k] = emission;
        continue;
      }
      const std::vector<trackCandidate>& before = candidates[j - 1];
      const int beforeNone = static_cast<int>(before.size());
      double best = -1e300;
      for (int p = 0; p <= beforeNone; ++p) {
        const double cost = transitionCost(w, p == beforeNone ? nullptr : &before[p],
                                           k == none ? nullptr : &here[k]);
        if (previous[p] - cost > best) {
          best = previous[p] - cost;
          back[j][k] = p;
        }
      }
      current[k] = best + emission;
    }
    previous.swap(current);
  }
  std::vector<trackPoint> track(n, {-1, 0});
  if (n == 0) return track;
  int state =
      static_cast<int>(std::max_element(previous.begin(), previous.end()) - previous.begin());
  for (int j = n - 1; j >= 0; --j) {
    if (state < static_cast<int>(candidates[j].size()))
      track[j] = {candidates[j][state].contour, candidates[j][state].lag};
    state = back[j][state];
  }
  return track;
}

scoredTrack selectScoredTrack(const harmexResult& result, const std::vector<float>* signal,
                              const trackSelectorWeights& w) {
  const std::vector<std::vector<trackCandidate>> candidates = trackCandidates(result, signal);
  std::vector<std::vector<double>> scores(candidates.size());
  scoredTrack out;
  out.bestScore.assign(candidates.size(), -std::numeric_limits<double>::infinity());
  for (size_t j = 0; j < candidates.size(); ++j)
    for (const trackCandidate& c : candidates[j]) {
      scores[j].push_back(candidateScore(w, c));
      out.bestScore[j] = std::max(out.bestScore[j], scores[j].back());
    }
  out.path = viterbiTrack(candidates, scores, w);
  return out;
}

std::vector<trackPoint> selectLearnedTrack(const harmexResult& result,
                                           const std::vector<float>* signal,
                                           const trackSelectorWeights& w) {
  return selectScoredTrack(result, signal, w).path;
}

std::vector<trackPoint> defaultTargetTrack(const harmexResult& result,
                                           const std::vector<float>* signal,
                                           const std::string& weightsPath) {
  const std::string path = weightsPath.empty() ? locateNetworkFile(kTrackWeightsFile) : weightsPath;
  return selectLearnedTrack(result, signal,
                            readTrackWeights(path, result.nChan, signal != nullptr));
}
