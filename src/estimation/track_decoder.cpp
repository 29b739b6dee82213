/*
 * Turns what is known of each 10 ms frame into a pitch track by dynamic programming over one
 * voiced state per lag and a single unvoiced state. segmentEvidence gathers a segment's summaries,
 * energies and contours into decoderFrames, emissionScores weighs them into a score per lag, and
 * latticeDecoder joins the scores over time. The lattice keeps its last frame's values and its
 * backpointers from one segment to the next, so segments must be added in time order. The best
 * path runs over the whole signal, while voicing posteriors are final once their segment has been
 * added. trackDecoder::track combines the two.
 */
#include "estimation/track_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "estimation/estimation_result.h"
#include "estimation/track_selector.h"
#include "estimation/voiced_mask.h"
#include "io/float_file.h"

namespace {

/// Lags are "at" a contour when within this share of its lag.
constexpr double kContourReach = 0.04;
/// The selector's log-odds enter clamped to +-kLogOddsRange, in units of it.
constexpr double kLogOddsRange = 10.0;
/// The lag the pitch features are centred on (160 Hz), samples.
constexpr double kCentreLag = 100.0;
/// Samples of a frame's step and of the window its energy is measured over (10 and 20 ms).
constexpr int kFrameStep = 160, kFrameLength = 320;
/// Frame energies: dB relative to the loudest frame in units of 60 dB, down to -90 dB.
constexpr double kEnergyFloorDb = -90.0, kEnergyUnitDb = 60.0;
/// Backpointer of a frame without predecessor.
constexpr std::uint16_t kNoPredecessor = 0xffff;

/// Whether frame e holds values at lag.
bool holdsLag(const decoderFrame& e, int lag) {
  // The range is half-open, and the accessors below rely on it before indexing: the features ask
  // for half and double lags, which often lie outside the frame.
  return lag >= e.minLag && lag < e.minLag + e.numLags;
}
double probAt(const decoderFrame& e, int lag) {
  return holdsLag(e, lag) ? e.prob[lag - e.minLag] / 255.0 : 0.0;
}
double acfAt(const decoderFrame& e, int lag) {
  return holdsLag(e, lag) ? e.acf[lag - e.minLag] / 127.0 : 0.0;
}
double envAt(const decoderFrame& e, int lag) {
  return holdsLag(e, lag) ? e.env[lag - e.minLag] / 127.0 : 0.0;
}

/// log2(lag / kCentreLag), the lags a run can search taken from a table made once (the same
/// values): every state of every frame needs one.
double centredOctaves(int lag) {
  // Entry 0 stays 0 and is not read, since the lookup asks for lag > 0. Lag 200 gives 1, lag 50
  // gives -1.
  static const std::array<double, kHighestPitchLag + 1> table = [] {
    std::array<double, kHighestPitchLag + 1> t{};
    for (int l = 1; l <= kHighestPitchLag; ++l) t[l] = std::log2(l / kCentreLag);
    return t;
  }();
  return lag > 0 && lag <= kHighestPitchLag ? table[lag] : std::log2(lag / kCentreLag);
}

}  // namespace

frameSummary summariseFrame(const decoderFrame& e) {
  frameSummary s;
  for (int i = 0; i < e.numLags; ++i) {
    s.maxProb = std::max(s.maxProb, e.prob[i] / 255.0);
    s.maxAcf = std::max(s.maxAcf, e.acf[i] / 127.0);
  }
  return s;
}

void decoderFeatures(const decoderFrame& e, const frameSummary& s, int i,
                     decoderFeatureVector* phi) {
  const int lag = e.minLag + i;
  // Odd lags round up: lag 81 has its half at 41.
  const int half = (lag + 1) / 2;
  const double p = probAt(e, lag), r = acfAt(e, lag);
  const contourEvidence* at = nullptr;
  for (int k = 0; k < e.numContours; ++k) {
    const contourEvidence& c = e.contours[k];
    // The distance is relative to the contour's lag: a contour at lag 100 takes in lag 103 but not
    // 105.
    if (std::fabs(static_cast<double>(lag) / c.lag - 1.0) > kContourReach) continue;
    // Of several contours near this lag the one with the highest log-odds counts; on a tie the
    // earlier entry stays.
    if (at == nullptr || c.logOdds > at->logOdds) at = &c;
  }
  // The order of the entries below is the order of w.emission, so moving or inserting one
  // invalidates weights already fitted. The leading 1.0 makes the first weight a bias. Log-odds of
  // 5 enter as 0.5, those of 25 as 1.
  const double z = centredOctaves(lag);
  *phi = {1.0,
          p,
          p - s.maxProb,
          probAt(e, half),
          probAt(e, 2 * lag),
          r,
          r - s.maxAcf,
          acfAt(e, half),
          envAt(e, lag),
          envAt(e, half),
          at != nullptr ? 1.0 : 0.0,
          at != nullptr ? std::clamp(at->logOdds / kLogOddsRange, -1.0, 1.0) : 0.0,
          at != nullptr ? at->maskShare : 0.0,
          z,
          z * z,
          e.energy,
          e.crossCorr,
          e.envCrossCorr,
          s.maxProb};
}

// Writes e.numLags scores, entry i for lag e.minLag + i. The unvoiced state's entry, which follows
// them in the caller's row, is not touched.
void emissionScores(const decoderFrame& e, const decoderWeights& w, float* scores) {
  const frameSummary s = summariseFrame(e);
  decoderFeatureVector phi;
  for (int i = 0; i < e.numLags; ++i) {
    decoderFeatures(e, s, i, &phi);
    double v = 0.0;
    for (int k = 0; k < kDecoderFeatures; ++k) v += w.emission[k] * phi[k];
    scores[i] = static_cast<float>(v);
  }
}

/// The weights of one block in file order, visited by one function for reading and writing.
template <class Weights, class Visit>
void visitDecoderBlock(Weights& w, Visit&& visit) {
  // This order is the file layout. Changing it keeps reader and writer consistent with each other
  // but makes existing files load into the wrong fields.
  for (auto& x : w.emission) visit(x);
  visit(w.octaveCost);
  visit(w.voicingCost);
  visit(w.posteriorScale);
}

decoderWeights readDecoderWeights(const std::string& path, int nChan) {
  floatFileCheck check;
  check.kind = "decoder weights";
  const std::vector<float> all =
      readFloatFile(path, static_cast<long>(kDecoderBlockFloats) * kDecoderBlocks, check);
  // The file holds one block after another: the first serves 128 channels, the second every other
  // channel count.
  size_t next = static_cast<size_t>(nChan == 128 ? 0 : 1) * kDecoderBlockFloats;
  decoderWeights w;
  visitDecoderBlock(w, [&](double& x) { x = all[next++]; });
  return w;
}

void writeDecoderWeights(const std::string& path,
                         const std::array<decoderWeights, kDecoderBlocks>& blocks) {
  std::vector<float> values;
  // Blocks go out in array order, so blocks[0] must be the weights for 128 channels, where
  // readDecoderWeights looks for them.
  for (const decoderWeights& w : blocks)
    visitDecoderBlock(w, [&](double x) { values.push_back(static_cast<float>(x)); });
  writeFloatFile(path, values);
}

// Members are initialised in the order the class declares them, so n_ has to be declared before
// pos_, whose initialiser moves positions away.
latticeDecoder::latticeDecoder(std::vector<double> positions, double octaveCost, double voicingCost,
                               double posteriorScale)
    : n_(static_cast<int>(positions.size())),
      pos_(std::move(positions)),
      octaveCost_(octaveCost),
      voicingCost_(voicingCost),
      scale_(posteriorScale) {
  // State n_ is the unvoiced one, and its index must fit a 16-bit backpointer without being
  // kNoPredecessor; hence at most 65534 voiced states.
  if (n_ < 1 || n_ >= kNoPredecessor)
    failOn("decoder", "voiced states must number 1 to " + std::to_string(kNoPredecessor - 1));
  // Factor by which a path's weight shrinks between neighbouring states. Products of these give
  // the factor for any distance, because the octave cost grows linearly with it.
  for (int i = 0; i + 1 < n_; ++i)
    decay_.push_back(std::exp(-scale_ * octaveCost_ * (pos_[i + 1] - pos_[i])));
}

// For each state i finds the maximum over j of in[j] - cost * |pos_[i] - pos_[j]|, in two linear
// passes instead of comparing all pairs: up covers j <= i, down covers j >= i. With in = {0, 5},
// positions one octave apart and cost 2, down[0] is 5 - 2 = 3, so out = {3, 5} and both arguments
// are 1. The passes need ascending positions.
void latticeDecoder::bestPredecessors(const std::vector<double>& in, double cost,
                                      std::vector<double>* out, std::vector<int>* arg) const {
  std::vector<double> up(n_), down(n_);
  std::vector<int> upArg(n_), downArg(n_);
  for (int i = 0; i < n_; ++i) {
    up[i] = in[i];
    upArg[i] = i;
    if (i > 0 && up[i - 1] - cost * (pos_[i] - pos_[i - 1]) > up[i]) {
      up[i] = up[i - 1] - cost * (pos_[i] - pos_[i - 1]);
      upArg[i] = upArg[i - 1];
    }
  }
  for (int i = n_ - 1; i >= 0; --i) {
    down[i] = in[i];
    downArg[i] = i;
    if (i + 1 < n_ && down[i + 1] - cost * (pos_[i + 1] - pos_[i]) > down[i]) {
      down[i] = down[i + 1] - cost * (pos_[i + 1] - pos_[i]);
      downArg[i] = downArg[i + 1];
    }
  }
  out->resize(n_);
  arg->resize(n_);
  for (int i = 0; i < n_; ++i) {
    // On a tie the predecessor from the lower side wins.
    const bool fromBelow = up[i] >= down[i];
    (*out)[i] = fromBelow ? up[i] : down[i];
    (*arg)[i] = fromBelow ? upArg[i] : downArg[i];
  }
}

// The counterpart of bestPredecessors with sums for maxima: out[i] adds every in[j], weakened by
// the decay between j and i. For in = {1, 1} and a decay of 0.5, up = {1, 1.5}, down = {1.5, 1}
// and out = {1.5, 1.5}.
void latticeDecoder::summedPredecessors(const std::vector<double>& in,
                                        std::vector<double>* out) const {
  std::vector<double> up(n_), down(n_);
  for (int i = 0; i < n_; ++i) up[i] = in[i] + (i > 0 ? decay_[i - 1] * up[i - 1] : 0.0);
  for (int i = n_ - 1; i >= 0; --i) down[i] = in[i] + (i + 1 < n_ ? decay_[i] * down[i + 1] : 0.0);
  out->resize(n_);
  // Both passes include in[i] itself, so one copy is taken off.
  for (int i = 0; i < n_; ++i) (*out)[i] = up[i] + down[i] - in[i];
}

// scores holds frames rows of n_ + 1 values, the unvoiced state last. A forward pass computes the
// best-path scores and the summed log weights together, then a backward pass turns the latter into
// posteriors.
void latticeDecoder::addSegment(const std::vector<float>& scores, int frames) {
  const int states = n_ + 1;
  const double voicing = std::exp(-scale_ * voicingCost_);
  std::vector<double> pred, linear(n_), summed;
  std::vector<int> arg;
  // Forward log values of each frame of the segment, for the posteriors.
  std::vector<std::vector<double>> alphas(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const float* s = &scores[static_cast<size_t>(f) * states];
    std::vector<double> best(states), alpha(states);
    // The pointer to the new row is taken after the resize, which may move the storage.
    back_.resize(back_.size() + states, kNoPredecessor);
    std::uint16_t* back = &back_[back_.size() - states];
    // True for the very first frame only; the first frame of a later segment continues from best_
    // and alpha_ of the segment before.
    if (frames_ == 0) {
      for (int k = 0; k < states; ++k) best[k] = s[k], alpha[k] = scale_ * s[k];
    } else {
      bestPredecessors(best_, octaveCost_, &pred, &arg);
      const double bestVoiced = *std::max_element(best_.begin(), best_.begin() + n_);
      const int bestVoicedAt =
          static_cast<int>(std::max_element(best_.begin(), best_.begin() + n_) - best_.begin());
      for (int i = 0; i < n_; ++i) {
        // Entering voicing costs the same at every lag. On a tie the voiced predecessor is kept.
        const bool fromUnvoiced = best_[n_] - voicingCost_ > pred[i];
        best[i] = (fromUnvoiced ? best_[n_] - voicingCost_ : pred[i]) + s[i];
        back[i] = static_cast<std::uint16_t>(fromUnvoiced ? n_ : arg[i]);
      }
      // Leaving voicing costs the same from every lag, so the best voiced state is the only one to
      // compare. On a tie the path stays unvoiced.
      const bool stays = best_[n_] >= bestVoiced - voicingCost_;
      best[n_] = (stays ? best_[n_] : bestVoiced - voicingCost_) + s[n_];
      back[n_] = static_cast<std::uint16_t>(stays ? n_ : bestVoicedAt);

      // Log values keep growing with the number of frames. Taking off the largest before exp makes
      // the largest term 1 and avoids overflow; it is added back after the log.
      const double top = *std::max_element(alpha_.begin(), alpha_.end());
      double voicedSum = 0.0;
      // Fills linear and sums it in one go; summedPredecessors needs the former, the unvoiced
      // state the latter.
      for (int i = 0; i < n_; ++i) voicedSum += linear[i] = std::exp(alpha_[i] - top);
      const double unvoiced = std::exp(alpha_[n_] - top);
      summedPredecessors(linear, &summed);
      for (int i = 0; i < n_; ++i)
        alpha[i] = top + std::log(summed[i] + voicing * unvoiced) + scale_ * s[i];
      alpha[n_] = top + std::log(unvoiced + voicing * voicedSum) + scale_ * s[n_];
    }
    best_ = std::move(best);
    // alpha_ takes a copy because the next line moves alpha away.
    alpha_ = alpha;
    alphas[f] = std::move(alpha);
    ++frames_;
  }
  // Backward over the segment, from its last frame.
  std::vector<double> beta(states, 0.0);
  // beta is 0 at the segment's last frame, so posteriors draw on earlier segments through alpha_
  // but not on later ones.
  for (int f = frames - 1; f >= 0; --f) {
    if (f < frames - 1) {
      const float* s = &scores[static_cast<size_t>(f + 1) * states];
      std::vector<double> ahead(states);
      for (int k = 0; k < states; ++k) ahead[k] = scale_ * s[k] + beta[k];
      const double top = *std::max_element(ahead.begin(), ahead.end());
      double voicedSum = 0.0;
      for (int i = 0; i < n_; ++i) voicedSum += linear[i] = std::exp(ahead[i] - top);
      const double unvoiced = std::exp(ahead[n_] - top);
      // Octave costs are the same in both directions, so the forward sum serves the backward pass
      // unchanged.
      summedPredecessors(linear, &summed);
      for (int i = 0; i < n_; ++i) beta[i] = top + std::log(summed[i] + voicing * unvoiced);
      beta[n_] = top + std::log(unvoiced + voicing * voicedSum);
    }
    const std::vector<double>& a = alphas[f];
    double top = -std::numeric_limits<double>::infinity();
    // Only ratios matter for the posterior, so the common offset top cancels in voiced / all.
    for (int k = 0; k < states; ++k) top = std::max(top, a[k] + beta[k]);
    double voiced = 0.0, all = 0.0;
    for (int k = 0; k < states; ++k) {
      const double p = std::exp(a[k] + beta[k] - top);
      all += p;
      if (k < n_) voiced += p;
    }
    // a refers to this same vector, so it may be overwritten only now that the sums are done. Its
    // single value is then the frame's voiced posterior.
    alphas[f].assign(1, voiced / all);
  }
  for (int f = 0; f < frames; ++f) voicedPosterior_.push_back(alphas[f][0]);
}

std::vector<int> latticeDecoder::bestPath() const {
  std::vector<int> path(static_cast<size_t>(frames_));
  if (frames_ == 0) return path;
  const int states = n_ + 1;
  // The first maximum is taken: ties go to the shortest lag, and the unvoiced state, being last,
  // loses them.
  int s = static_cast<int>(std::max_element(best_.begin(), best_.end()) - best_.begin());
  for (int f = frames_ - 1; f >= 0; --f) {
    path[f] = s;
    // Row f of back_ names the state at frame f - 1. Row 0 holds kNoPredecessor and must not be
    // followed.
    if (f > 0) s = back_[static_cast<size_t>(f) * states + s];
  }
  return path;
}

double latticeDecoder::bestScore() const {
  return frames_ == 0 ? 0.0 : *std::max_element(best_.begin(), best_.end());
}

std::vector<double> decoderLagPositions(const pitchLagRange& range) {
  std::vector<double> p;
  // Base 2 makes differences octaves: going from lag 100 to 200 costs octaveCost once.
  for (int lag = range.lo; lag <= range.hi; ++lag) p.push_back(std::log2(lag));
  return p;
}

namespace {

/// Per frame of x, the energy of its 20 ms relative to the loudest frame (kEnergyUnitDb units).
std::vector<float> relativeEnergies(const float* x, int numSample, int numFrame) {
  std::vector<double> e(static_cast<size_t>(numFrame), 0.0);
  double loudest = 0.0;
  for (int j = 0; j < numFrame; ++j) {
    // Windows overlap by half: frame 2 covers samples 320 to 639. A window beyond the signal's end
    // is cut short, or stays at zero energy.
    for (int n = j * kFrameStep; n < j * kFrameStep + kFrameLength && n < numSample; ++n)
      e[j] += static_cast<double>(x[n]) * x[n];
    loudest = std::max(loudest, e[j]);
  }
  std::vector<float> out;
  for (double v : e) {
    // Silence takes the floor instead of the log of 0. A frame 30 dB below the loudest comes out
    // as -0.5, the floor as -1.5.
    const double db = loudest > 0.0 && v > 0.0 ? 10.0 * std::log10(v / loudest) : kEnergyFloorDb;
    out.push_back(static_cast<float>(std::max(db, kEnergyFloorDb) / kEnergyUnitDb));
  }
  return out;
}

/// The segment's contours as a result of its frames.
harmexResult segmentResult(const voicedMask& v) {
  harmexResult r;
  r.nChan = v.nChan;
  r.numFrame = v.numFrame;
  r.contours = contoursOf(v, 0);
  return r;
}

/// The contours of each frame, strongest first, at most kFrameContours.
void addContourEvidence(const harmexResult& r, const float* x, int numSample,
                        const trackSelectorWeights& selector, const pitchLagRange& range,
                        std::vector<decoderFrame>* frames) {
  const std::vector<float> signal(x, x + numSample);
  const std::vector<std::vector<trackCandidate>> candidates = trackCandidates(r, &signal);
  for (size_t j = 0; j < candidates.size() && j < frames->size(); ++j) {
    std::vector<contourEvidence> found;
    for (const trackCandidate& c : candidates[j]) {
      if (!range.holds(c.lag)) continue;
      int units = 0;
      // Counts the channels whose mask holds this contour at frame j; 32 of 128 give a share of
      // 0.25.
      for (int ch = 0; ch < r.nChan; ++ch) units += r.mask(c.contour, static_cast<int>(j), ch) > 0;
      contourEvidence e;
      e.lag = static_cast<std::int16_t>(c.lag);
      e.logOdds = static_cast<float>(candidateScore(selector, c));
      e.maskShare = static_cast<float>(units) / r.nChan;
      found.push_back(e);
    }
    // A stable sort keeps candidates of equal log-odds in their given order, so the cut to
    // kFrameContours is reproducible.
    std::stable_sort(
        found.begin(), found.end(),
        [](const contourEvidence& a, const contourEvidence& b) { return a.logOdds > b.logOdds; });
    decoderFrame& d = (*frames)[j];
    d.numContours = std::min(kFrameContours, static_cast<int>(found.size()));
    std::copy(found.begin(), found.begin() + d.numContours, d.contours.begin());
  }
}

}  // namespace

std::vector<decoderFrame> segmentEvidence(const voicedMask& estimation, const float* x,
                                          int numSample, const trackSelectorWeights& selector) {
  const int numFrame = estimation.numFrame, nChan = estimation.nChan;
  const pitchLagRange& range = estimation.lagRange();
  std::vector<decoderFrame> frames(static_cast<size_t>(numFrame));
  // The reference is the loudest frame of the samples passed in, so the energy feature is relative
  // to this segment.
  const std::vector<float> energy = relativeEnergies(x, numSample, numFrame);
  for (int j = 0; j < numFrame; ++j) {
    decoderFrame& d = frames[j];
    d.minLag = range.lo;
    d.numLags = range.lags();
    const periodicitySummary& p = estimation.periodicity[j];
    // Probabilities computed later than the frame's rows are summarised as they are now.
    if (p.probSummarised)
      d.prob = p.prob;
    else
      estimation.summariseFrameProbabilities(j, d.prob.data());
    d.acf = p.acf;
    d.env = p.env;
    d.energy = energy[j];
    double cross = 0.0, envCross = 0.0;
    for (int c = 0; c + 1 < nChan; ++c) {
      cross += estimation.crossData[j].crossCorr[c];
      envCross += estimation.crossData[j].envCrossCorr[c];
    }
    // The sums run over nChan - 1 values; a single channel has none and gets 0 instead of a
    // division by zero.
    d.crossCorr = static_cast<float>(nChan > 1 ? cross / (nChan - 1) : 0.0);
    d.envCrossCorr = static_cast<float>(nChan > 1 ? envCross / (nChan - 1) : 0.0);
  }
  addContourEvidence(segmentResult(estimation), x, numSample, selector, range, &frames);
  return frames;
}

trackDecoder::trackDecoder(const decoderWeights& w, int sampFreq, const pitchLagRange& range)
    : w_(w),
      sampFreq_(sampFreq),
      range_(range),
      lattice_(decoderLagPositions(range), w.octaveCost, w.voicingCost, w.posteriorScale) {}

void trackDecoder::addSegment(const std::vector<decoderFrame>& evidence) {
  const int states = range_.lags() + 1;
  // The last entry of each row stays 0. That is the unvoiced state's score, the level against
  // which the lags' scores compete.
  std::vector<float> scores(evidence.size() * states, 0.0f);
  for (size_t j = 0; j < evidence.size(); ++j) {
    // The lattice takes state i for lag range_.lo + i, so evidence over other lags would be read
    // as the wrong pitch.
    if (evidence[j].minLag != range_.lo || evidence[j].numLags != range_.lags())
      failOn("decoder", "evidence of lags " + std::to_string(evidence[j].minLag) + " to " +
                            std::to_string(evidence[j].minLag + evidence[j].numLags - 1) +
                            " for a search over " + std::to_string(range_.lo) + " to " +
                            std::to_string(range_.hi));
    emissionScores(evidence[j], w_, &scores[j * states]);
  }
  lattice_.addSegment(scores, static_cast<int>(evidence.size()));
}

f0Track trackDecoder::track() const {
  const std::vector<int> path = lattice_.bestPath();
  const std::vector<double>& posterior = lattice_.voicedPosterior();
  f0Track t(path.size());
  for (size_t j = 0; j < path.size(); ++j) {
    // Set before the unvoiced frames are skipped, so they carry their posterior too. Voicing comes
    // from the best path, not from a threshold on this value, so the two can disagree.
    t[j].confidence = posterior[j];
    if (path[j] >= range_.lags()) continue;
    // With lags from 40 at 16000 Hz, state 60 is lag 100, or 160 Hz.
    t[j].f0Hz = static_cast<double>(sampFreq_) / (range_.lo + path[j]);
    t[j].voiced = true;
  }
  return t;
}
