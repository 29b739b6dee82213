#include "estimation/voiced_mask.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/progress.h"
#include "common/runtime.h"

namespace {

/// Frames before this one (the first 100 ms) get no pitch candidates.
constexpr int kFirstCandidateFrame = 10;
/// A frame needs more than this many periodic units (or unexplained units) for a candidate.
constexpr int kMinUnits = 5;
/// Growth backwards stops at this frame.
constexpr int kFirstGrowthFrame = 5;
/// Units of a contour's masks from which their recomputation is shared among threads (128
/// frames of 128 channels, about half a millisecond of all-channel evaluations; on shorter
/// contours waking the threads costs more than it gives, the more so on a busy machine).
constexpr long kMinParallelUnits = 16384;
/// Frames of a contour from which its pitch searches are shared among threads (searches
/// repeated from pass to pass are remembered, so most cost little).
constexpr int kMinParallelFrames = 256;

struct lagRange {
  int lo;
  int hi;
};

/// Lags searched around a previous lag p: p -+ int(0.2 p), within 40..280. A frame without a
/// previous lag (p = 0) is searched over the whole range; its window would be empty.
lagRange searchRange(int p) {
  if (p == 0) return {kMinPitchLag, kMaxPitchLag};
  const int d = static_cast<int>(0.2 * p);
  lagRange r{p - d, p + d};
  if (r.lo < kMinPitchLag) r.lo = kMinPitchLag;
  if (r.hi > kMaxPitchLag) r.hi = kMaxPitchLag;
  return r;
}

/// Two lags an octave apart: the larger, x, lies within a twentieth of x from twice the
/// smaller, y (floor(x / y) == 2). A lag of 0 is never part of a pair.
bool isOctavePair(int a, int b) {
  const float x = static_cast<float>(a > b ? a : b);
  const float y = static_cast<float>(a > b ? b : a);
  if (!(y > 0.0f)) return false;
  const float k = std::floor(x / y);
  const float deviation = std::fabs(x - k * y);
  return k == 2.0f && static_cast<double>(x) > 20.0 * static_cast<double>(deviation);
}

/// Mask agreement: the units active in both masks are more than half of each mask's units.
int masksAgree(const float* x, const float* y, int nChan) {
  // Counted without branches, so that the loop runs a vector of channels at a time.
  int nx = 0, ny = 0, nxy = 0;
  for (int ch = 0; ch < nChan; ++ch) {
    const int inX = x[ch] > 0.0f ? 1 : 0;
    const int inY = y[ch] > 0.0f ? 1 : 0;
    nx += inX;
    ny += inY;
    nxy += inX & inY;
  }
  return (2 * nxy > nx && 2 * nxy > ny) ? 1 : 0;
}

/// Marks -1 the units of own that are in the mask but stronger in other: the rows of two
/// different records, which never overlap, so the loop runs a vector of channels at a time.
void takeAwayWeakerUnits(float* __restrict own, const float* __restrict other, int nChan) {
  for (int ch = 0; ch < nChan; ++ch)
    own[ch] = ((own[ch] > 0.0f) & (other[ch] > own[ch])) ? -1.0f : own[ch];
}

void copyMask(float* to, const float* from, int nChan) {
  for (int ch = 0; ch < nChan; ++ch) to[ch] = from[ch];
}

/// Whether contour k stores lags (pages of its pitch window) anywhere in frames first..last.
bool holdsLagsWithin(const contour& k, int first, int last) {
  constexpr int kPage = frameWindow<int>::kPageSize;
  for (int p = std::max(first, 0) / kPage; p <= last / kPage && p < k.pitch.pageCount(); ++p)
    if (k.pitch.pageStored(p)) return true;
  return false;
}

/// Calls visit(f) for every frame f of contour k that can hold a value other than 0, in
/// order: the frames a whole-signal loop changes anything at.
template <class Visit>
void forEachStoredFrame(const contour& k, int numFrame, Visit visit) {
  for (const frameSpan& run : k.storedRuns(numFrame))
    for (int f = run.first; f < run.end; ++f) visit(f);
}

}  // namespace

bool continueIterating(int passes, int changed, int growth) {
  return changed == 1 && (passes < kPassesBeforeGrowthCheck || growth > 0) && passes < kMaxPasses;
}

voicedMask::voicedMask(featurePara params, analysisSettings settings)
    : pitchMask(params, settings), useIdealPitch(0), idealPitch(nullptr), idealPitchLength(0) {}

voicedMask::~voicedMask() = default;

void summarisePeriodicity(const frameFeature& ff, int nChan, periodicitySummary* out) {
  for (int i = 0; i < kSearchedLags; ++i) {
    const int lag = kMinPitchLag + i;
    double acf = 0.0, env = 0.0;
    for (int c = 0; c < nChan; ++c) {
      acf += ff.acf[c][lag];
      env += ff.envAcf[c][lag];
    }
    out->acf[i] = static_cast<std::int8_t>(std::lround(std::clamp(acf / nChan, -1.0, 1.0) * 127));
    out->env[i] = static_cast<std::int8_t>(std::lround(std::clamp(env / nChan, -1.0, 1.0) * 127));
  }
}

void voicedMask::framesReady(int first, int count) {
  pitchMask::framesReady(first, count);
  if (unitProb == nullptr) return;
  if (first == 0) periodicity.assign(static_cast<size_t>(numFrame), periodicitySummary{});
  // Split as the probabilities were, so that each frame is summarised on the thread whose
  // cache holds its rows: read on another core, they would come from that core's cache.
  parallelFor(count, analysisThreads(), [&](int i, int) {
    summarisePeriodicity(frameRows(first + i), nChan, &periodicity[first + i]);
  });
}

void voicedMask::dtmPitchMask() {
  initPitchEst();
  iterativePitchEst();
  pruneLowLags();
  if (!settings.exact) pruneContoursWithoutOscillation();
}

void voicedMask::pruneContoursWithoutOscillation() {
  for (int c = 0; c < numContour; ++c) {
    int voiced = 0, oscillating = 0;
    forEachStoredFrame(contours[c], numFrame, [&](int f) {
      if (contours[c].pitch[f] <= 0) return;
      ++voiced;
      oscillating += inputOscillatesAt(f);
    });
    if (2 * oscillating < voiced) {
      removeContour(c);
      --c;
    }
  }
}

namespace {

bool isPrunedLag(int lag) { return lag > 0 && lag <= kMaxPrunedLag; }

bool hasPrunedLag(const contour& k) {
  for (int f = k.startFrame; f <= k.endFrame; ++f)
    if (isPrunedLag(k.pitch[f])) return true;
  return false;
}

bool mostlyPrunedLags(const contour& k) {
  int voiced = 0, low = 0;
  for (int f = k.startFrame; f <= k.endFrame; ++f) {
    voiced += k.pitch[f] > 0 ? 1 : 0;
    low += isPrunedLag(k.pitch[f]) ? 1 : 0;
  }
  return 2 * low > voiced;
}

}  // namespace

void voicedMask::pruneLowLags() {
  const bool anyFrame = settings.pruning == lowLagPruning::anyFrame;
  for (int c = 0; c < numContour; ++c) {
    const contour& k = contours[c];
    if (anyFrame ? hasPrunedLag(k) : mostlyPrunedLags(k)) {
      removeContour(c);
      --c;
    }
  }
}

// The growth count only compares each contour's track just before and just after its
// re-estimation; frames gained by growth or lost by removals and joins do not enter it.
void voicedMask::iterativePitchEst() {
  for (int c = 0; c < numContour; ++c) reDetermineMask(c);

  int passes = 0;
  int changed = 1;
  int growth = 0;
  while (continueIterating(passes, changed, growth)) {
    ++passes;
    growth = 0;
    changed = 0;
    if (settings.printPasses)
      progressEstimationText((std::to_string(passes) + " ").c_str(), passes,
                             kPassesBeforeGrowthCheck);
    if (settings.stepDone)
      settings.stepDone({analysisStep::estimation, passes - 1, kPassesBeforeGrowthCheck});

    int c = 0;
    while (c < numContour) {
      expandMask(c);
      maskToPitch(c);
      const contour& k = contours[c];
      int nowVoiced = 0, prevVoiced = 0;
      forEachStoredFrame(k, numFrame, [&](int f) {
        if (k.pitch[f] > 0) ++nowVoiced;
        if (k.prevPitch[f] > 0) ++prevVoiced;
        if (k.pitch[f] != k.prevPitch[f]) changed = 1;
      });
      growth += nowVoiced - prevVoiced;
      if (nowVoiced == 0)
        removeContour(c);  // the next contour moves into index c
      else
        ++c;
    }
    mergeContour();
  }
}

// ---------------------------------------------------------------------------------------
// Initial estimation and contour formation

int voicedMask::idealLagAt(int frame) const {
  if (useIdealPitch != 1 || idealPitch == nullptr || frame >= idealPitchLength) return 0;
  const int lag = idealPitch[frame];
  return (lag >= kMinPitchLag && lag <= kMaxPitchLag) ? lag : 0;
}

void voicedMask::initPitchEst() {
  std::unique_ptr<int[]> track1(new int[numFrame]());
  std::unique_ptr<int[]> track2(new int[numFrame]());
  std::unique_ptr<mask[]> masks1(new mask[numFrame]());
  std::unique_ptr<mask[]> masks2(new mask[numFrame]());

  for (int f = kFirstCandidateFrame; f < numFrame; ++f)
    estimateCandidates(f, track1.get(), masks1.get(), track2.get(), masks2.get());

  convCont(track1.get(), masks1.get(), track2.get(), masks2.get());
}

void voicedMask::estimateCandidates(int f, int* track1, mask* masks1, int* track2, mask* masks2) {
  if (!probabilitiesComplete)
    for (int lag = kMinPitchLag; lag <= kMaxPitchLag; ++lag) pitchProb(f, lag);
  track1[f] = 0;
  track2[f] = 0;

  const frameCross& ff = crossData[f];
  int periodic = 0;
  for (int ch = 0; ch < nChan; ++ch) {
    const bool marked =
        ff.crossCorr[ch] > crossCorrThreshold || ff.envCrossCorr[ch] > envCrossCorrThreshold;
    masks1[f][ch] = marked ? 1.0f : 0.0f;
    if (marked) ++periodic;
  }
  if (periodic <= kMinUnits) return;

  track1[f] = maskToPitchML2(f, masks1[f], kMinPitchLag, kMaxPitchLag);
  const int ideal = idealLagAt(f);
  if (ideal > 0) track1[f] = ideal;

  // Periodic units that the first candidate does not explain form the second mask; the first
  // mask becomes the soft probabilities of all channels at the first candidate.
  int unexplained = 0;
  for (int ch = 0; ch < nChan; ++ch) {
    const float p = unitProbAt(f, ch, track1[f]);
    const bool left = masks1[f][ch] > 0.0f && p <= probThreshold;
    masks2[f][ch] = left ? 1.0f : 0.0f;
    if (left) ++unexplained;
    masks1[f][ch] = p;
  }
  if (unexplained <= kMinUnits) return;

  track2[f] = maskToPitchML2(f, masks2[f], kMinPitchLag, kMaxPitchLag);
  for (int ch = 0; ch < nChan; ++ch) masks2[f][ch] = unitProbAt(f, ch, track2[f]);
}

void voicedMask::convCont(int* track1, mask* masks1, int* track2, mask* masks2) {
  removeDuplicate(track1, track2);
  switchCandidate(track1, masks1, track2, masks2);
  numContour = 0;
  findContour(track1, masks1);
  findContour(track2, masks2);
}

void voicedMask::removeDuplicate(int* track1, int* track2) {
  for (int f = 0; f < numFrame; ++f) {
    const float a = static_cast<float>(track1[f]);
    const float b = static_cast<float>(track2[f]);
    const float d = std::fabs(a - b);
    if (a > 0.0f && static_cast<double>(d) < 0.05 * static_cast<double>(a) &&
        static_cast<double>(d) < 0.05 * static_cast<double>(b))
      track2[f] = 0;
  }
}

// Each frame is compared with the previous one as it stands after its own possible exchange,
// so a crossing pair is exchanged on every frame after the crossing.
void voicedMask::switchCandidate(int* track1, mask* masks1, int* track2, mask* masks2) {
  for (int f = 1; f < numFrame; ++f) {
    const bool firstContinuesSecond = checkPitchCon(track1[f], track2[f - 1]) == 1 &&
                                      checkMaskCon(masks2[f - 1], masks1[f], f - 1) == 1;
    const bool exchange =
        firstContinuesSecond || (checkPitchCon(track1[f - 1], track2[f]) == 1 &&
                                 checkMaskCon(masks1[f - 1], masks2[f], f - 1) == 1);
    if (!exchange) continue;
    const int lag = track1[f];
    track1[f] = track2[f];
    track2[f] = lag;
    for (int ch = 0; ch < nChan; ++ch) {
      const float v = masks1[f][ch];
      masks1[f][ch] = masks2[f][ch];
      masks2[f][ch] = v;
    }
  }
}

void voicedMask::copyFrames(contour& k, const int* track, const mask* masks, int from, int count) {
  for (int f = from; f < from + count; ++f) {
    k.pitch.set(f, track[f]);
    copyMask(k.masks.row(f), masks[f], nChan);
  }
}

void voicedMask::findContour(int* track, mask* masks) {
  int i = 1;
  while (i < numFrame - 1) {
    const bool centre = track[i] > 0 && checkPitchCon(track[i], track[i - 1]) == 1 &&
                        checkMaskCon(masks[i - 1], masks[i], i - 1) == 1 &&
                        checkPitchCon(track[i], track[i + 1]) == 1 &&
                        checkMaskCon(masks[i], masks[i + 1], i) == 1;
    if (centre) {
      ensureContourRecords(numContour + 1);
      contour& k = contours[numContour];
      copyFrames(k, track, masks, i - 1, 3);
      k.startFrame = i - 1;
      k.endFrame = i + 1;
      i = i + 2;
      while (i < numFrame && checkPitchCon(track[i], track[i - 1]) == 1 &&
             checkMaskCon(masks[i - 1], masks[i], i - 1) == 1) {
        copyFrames(k, track, masks, i, 1);
        k.endFrame = i;
        ++i;
      }
      ++numContour;
    }
    ++i;
  }
}

// The difference is taken in single precision, the fifths of the lags in double.
int voicedMask::checkPitchCon(float a, float b) {
  const double d = static_cast<double>(std::fabs(a - b));
  return (0.2 * static_cast<double>(a) > d && 0.2 * static_cast<double>(b) > d) ? 1 : 0;
}

int voicedMask::checkMaskCon(const float* x, const float* y, int /*frame*/) {
  return masksAgree(x, y, nChan);
}

// ---------------------------------------------------------------------------------------
// Contour refinement

int voicedMask::unreliableVoicedFrames(int c) {
  const contour& k = contours[c];
  int n = 0;
  for (int f = k.startFrame; f <= k.endFrame; ++f)
    if (k.pitch[f] > 0 && k.reliable[f + 1] == 0) ++n;
  return n;
}

void voicedMask::maskToPitch(int c) {
  reEstimatePitch(c);
  checkContour(c);

  // Repeat the repair while it keeps reducing the unreliable voiced frames.
  int n = unreliableVoicedFrames(c);
  int bound = contours[c].endFrame;
  while (n > 0 && n < bound) {
    bound = n;
    developeContour(c);
    checkContour(c);
    n = unreliableVoicedFrames(c);
  }

  contour& k = contours[c];
  k.startFrame = numFrame;
  k.endFrame = 0;
  for (const frameSpan& run : k.storedRuns(numFrame)) {
    for (int f = run.first; f < run.end; ++f) {
      if (k.reliable[f + 1] == 0) {
        k.pitch.set(f, 0);
        k.masks.clearRow(f, nChan);
      } else {
        k.endFrame = f;
        if (f < k.startFrame) k.startFrame = f;
      }
    }
    k.releaseZeroPages(run.first, run.end);
  }
}

// Written in place: each unit's value sees the new values of the units computed before it.
void voicedMask::recomputeMasks(int c) {
  contour& k = contours[c];
  if (probabilitiesComplete) {
    recomputeMasksTogether(c);
    return;
  }
  for (int f = k.startFrame; f <= k.endFrame; ++f) recomputeFrameInPlace(f, c, nullptr, nullptr);
}

namespace {

/// Walks the channels of one frame's new mask row upward and tells, for each, whether one of
/// the `width` channels below it is closed (isClosedUnit).
class closedBelow {
 public:
  closedBelow(const float* row, int width) : row_(row), width_(width) {}
  /// Calls come for ch = 0, 1, 2, ... in order, each after the value of ch - 1 is written.
  bool operator()(int ch) {
    if (ch > 0) closed_ += isClosedUnit(row_[ch - 1]) ? 1 : 0;
    if (ch - width_ - 1 >= 0) closed_ -= isClosedUnit(row_[ch - width_ - 1]) ? 1 : 0;
    return closed_ > 0;
  }

 private:
  const float* row_;
  int width_;
  int closed_ = 0;
};

}  // namespace

// The frame's units are evaluated together taking their lower neighbours' new values as not
// below kClosedMaskLimit, the only way the units computed before a unit reach its inputs; a unit
// with a lower neighbour whose new value does lie below is evaluated again as the in-place order
// sees it.
void voicedMask::recomputeFrameInPlace(int f, int c, const float* keep, const contourRows* rows) {
  contour& k = contours[c];
  float* row = k.masks.row(f);
  const auto store = [&](int ch, float value) {
    row[ch] = value;
    if (keep != nullptr && keep[ch] <= 0.0f) row[ch] = 0.0f;
  };
  if (!probabilitiesComplete) {
    for (int ch = 0; ch < nChan; ++ch) store(ch, multiUnitProb(f, ch, c));
    return;
  }
  float value[kMaxChannel];
  multiUnitProbs(f, 1, c, earlierUnits::ownFrameOpen, value, rows);
  closedBelow lowerClosed(row, multiUnitHalfWidth(nChan));
  for (int ch = 0; ch < nChan; ++ch)
    store(ch, lowerClosed(ch) ? multiUnitProb(f, ch, c) : value[ch]);
}

// A unit's value depends on the masks only through which of them lie below kClosedMaskLimit: in its
// own frame those of the neighbouring channels (the lower ones already new), in the frames before
// it that of its own channel (already new). All frames are first evaluated together (a few at a
// time, shared among threads on long contours) taking those new values as not below
// kClosedMaskLimit; then, in the order of the in-place computation, a unit with such a new value
// below kClosedMaskLimit is evaluated again on the masks as they stand, so every value is the one
// of the in-place order.
void voicedMask::recomputeMasksTogether(int c) {
  contour& k = contours[c];
  const int first = k.startFrame;
  const int frames = k.endFrame - first + 1;
  if (frames <= 0) return;
  std::vector<float> value(static_cast<size_t>(frames) * nChan);
  prepareMultiUnitProbs();
  contourRows rows;
  gatherContourRows(c, first - 2, k.endFrame + 3, rows);
  const long units = static_cast<long>(frames) * nChan;
  if (analysisThreads() > 1 && units >= kMinParallelUnits) {
    constexpr int kFramesPerTask = 4;
    const int tasks = (frames + kFramesPerTask - 1) / kFramesPerTask;
    parallelFor(tasks, analysisThreads(), [&](int t, int) {
      const int i = t * kFramesPerTask;
      multiUnitProbs(first + i, std::min(kFramesPerTask, frames - i), c, earlierUnits::allOpen,
                     &value[static_cast<size_t>(i) * nChan], &rows);
    });
  } else {
    multiUnitProbs(first, frames, c, earlierUnits::allOpen, value.data(), &rows);
  }

  for (int i = 0; i < frames; ++i) {
    const int f = first + i;
    float* row = k.masks.row(f);
    // The new rows of the contour's frames before f (none before its first frame).
    const float* earlier[2] = {i >= 1 ? k.masks[f - 1] : nullptr,
                               i >= 2 ? k.masks[f - 2] : nullptr};
    closedBelow lowerClosed(row, multiUnitHalfWidth(nChan));
    for (int ch = 0; ch < nChan; ++ch) {
      bool closed = lowerClosed(ch);
      for (const float* e : earlier) closed = closed || (e != nullptr && isClosedUnit(e[ch]));
      row[ch] = closed ? multiUnitProb(f, ch, c) : value[static_cast<size_t>(i) * nChan + ch];
    }
  }
}

// The frames' searches read only their own masks and previous lags, so with every probability
// computed they run in parallel; the results are written in frame order afterwards.
void voicedMask::reEstimatePitch(int c) {
  contour& k = contours[c];
  std::vector<int> frames;
  forEachStoredFrame(k, numFrame, [&](int f) { frames.push_back(f); });
  const int n = static_cast<int>(frames.size());
  std::vector<int> lags(frames.size());
  const auto search = [&](int i) {
    const int f = frames[i];
    const lagRange r = searchRange(k.pitch[f]);
    lags[i] = maskToPitchMAP(f, k.masks[f], r.lo, r.hi);
  };
  if (probabilitiesComplete && analysisThreads() > 1 && n >= kMinParallelFrames) {
    parallelFor(n, analysisThreads(), [&](int i, int) { search(i); });
  } else {
    for (int i = 0; i < n; ++i) search(i);
  }

  k.startFrame = numFrame;
  k.endFrame = 0;
  for (int i = 0; i < n; ++i) {
    const int f = frames[i];
    k.prevPitch.set(f, k.pitch[f]);
    k.pitch.set(f, lags[i]);
    if (lags[i] > 0) {
      k.endFrame = f;
      if (f < k.startFrame) k.startFrame = f;
    }
  }
  if (k.endFrame >= k.startFrame) recomputeMasks(c);
  reDetermineMask(c);
}

void voicedMask::checkContour(int c) {
  contour& k = contours[c];
  k.reliable.zeroAll();
  // A reliable frame has a pitch, so only the stored frames can qualify.
  forEachStoredFrame(k, numFrame, [&](int f) {
    if (f < 1 || f >= numFrame - 1) return;
    if (checkPitchCon(k.pitch[f], k.pitch[f - 1]) == 1 &&
        checkMaskCon2(k.masks[f - 1], k.masks[f], f - 1) == 1 &&
        checkPitchCon(k.pitch[f], k.pitch[f + 1]) == 1 &&
        checkMaskCon2(k.masks[f], k.masks[f + 1], f) == 1) {
      k.reliable.at(f) = 1;
      k.reliable.at(f + 1) = 1;
      k.reliable.at(f + 2) = 1;
    }
  });
}

int voicedMask::checkMaskCon2(const float* x, const float* y, int /*frame*/) {
  return masksAgree(x, y, nChan);
}

// Marks in `reliable` are at index frame + 1. The forward pass lets a repaired frame serve as
// the reliable neighbour of the next one.
void voicedMask::developeContour(int c) {
  contour& k = contours[c];
  for (int f = k.startFrame; f <= k.endFrame; ++f) {
    if (k.reliable[f + 1] == 1) continue;
    int p;
    if (k.reliable[f] == 1)
      p = k.pitch[f - 1];
    else if (k.reliable[f + 2] == 1)
      p = k.pitch[f + 1];
    else
      continue;
    const lagRange r = searchRange(p);
    k.pitch.set(f, maskToPitchMAP(f, k.masks[f], r.lo, r.hi));
    k.reliable.at(f + 1) = 1;
  }
  recomputeMasks(c);
  reDetermineMask(c);
}

// A unit taken away is written as -1, which the later comparisons of its frame then read.
// Only contours with a lag stored somewhere in the frames of c can take units away.
void voicedMask::reDetermineMask(int c) {
  contour& k = contours[c];
  if (k.endFrame < k.startFrame) return;
  std::vector<int> rivals;
  for (int o = 0; o < numContour; ++o)
    if (o != c && holdsLagsWithin(contours[o], k.startFrame, k.endFrame)) rivals.push_back(o);
  if (rivals.empty()) return;
  for (int f = k.startFrame; f <= k.endFrame; ++f) {
    if (k.pitch[f] <= 0) continue;
    // A frame without a stored row reads zeros: none of its units is in the mask.
    if (!k.masks.pages().inside(f)) continue;
    float* own = k.masks.row(f);
    for (int o : rivals) {
      if (contours[o].pitch[f] <= 0) continue;
      takeAwayWeakerUnits(own, contours[o].masks[f], nChan);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Mask expansion and contour merging

void voicedMask::expandMask(int c) {
  ensureContourRecords(numContour + 1);  // the scratch record after the last contour
  const int before = contours[c].startFrame - 1;
  if (before >= kFirstGrowthFrame && growInto(c, before, before + 1))
    contours[c].startFrame = before;
  const int after = contours[c].endFrame + 1;
  if (after < numFrame && growInto(c, after, after - 1)) contours[c].endFrame = after;
}

// The scratch mask is not cleared first: each unit's value sees the candidate values of the
// lower channels and the record's earlier contents for the higher ones.
bool voicedMask::growInto(int c, int f, int g) {
  contour& k = contours[c];
  contour& s = contours[numContour];
  s.pitch.zeroAll();
  s.startFrame = f;
  s.endFrame = f;

  const lagRange r = searchRange(k.pitch[g]);
  s.pitch.set(f, maskToPitchMAP(f, k.masks[g], r.lo, r.hi));
  recomputeFrameInPlace(f, numContour, k.masks[g], nullptr);

  const bool accepted = checkPitchCon(s.pitch[f], k.pitch[g]) == 1 &&
                        checkMaskCon(s.masks[f], k.masks[g], f) == 1 &&
                        !lagTakenElsewhere(c, f, s.pitch[f]);
  if (!accepted) return false;
  k.pitch.set(f, s.pitch[f]);
  copyMask(k.masks.row(f), s.masks[f], nChan);
  return true;
}

bool voicedMask::lagTakenElsewhere(int c, int f, int lag) {
  for (int o = 0; o < numContour; ++o) {
    if (o == c) continue;
    const contour& k = contours[o];
    if (k.startFrame <= f && f <= k.endFrame && k.pitch[f] == lag) return true;
  }
  return false;
}

int voicedMask::isConnected(int a, int b) {
  const contour& ka = contours[a];
  const contour& kb = contours[b];
  if (kb.startFrame == ka.endFrame + 1)
    return (checkPitchCon(kb.pitch[kb.startFrame], ka.pitch[ka.endFrame]) == 1 &&
            checkMaskCon(ka.masks[ka.endFrame], kb.masks[kb.startFrame], ka.endFrame) == 1)
               ? 1
               : 0;
  if (kb.endFrame == ka.startFrame - 1)
    return (checkPitchCon(kb.pitch[kb.endFrame], ka.pitch[ka.startFrame]) == 1 &&
            checkMaskCon(kb.masks[kb.endFrame], ka.masks[ka.startFrame], kb.endFrame) == 1)
               ? 1
               : 0;
  return 0;
}

int voicedMask::isOverlap(int a, int b) {
  const contour& ka = contours[a];
  const contour& kb = contours[b];
  const int first = ka.startFrame > kb.startFrame ? ka.startFrame : kb.startFrame;
  const int last = ka.endFrame < kb.endFrame ? ka.endFrame : kb.endFrame;
  const int n = last - first + 1;
  if (n <= 2) return -2;

  const int lenA = ka.endFrame - ka.startFrame + 1;
  const int lenB = kb.endFrame - kb.startFrame + 1;
  const bool coversB = 2 * n > lenB;
  const bool coversA = 2 * n > lenA;
  if (!coversB && !coversA) return -2;
  for (int f = first; f <= last; ++f)
    if (!isOctavePair(ka.pitch[f], kb.pitch[f])) return -2;

  // Where the overlap covers most of both, the contour at the lower pitch goes.
  int removed;
  if (coversB && coversA)
    removed = ka.pitch[first] > kb.pitch[first] ? a : b;
  else
    removed = coversB ? b : a;
  removeContour(removed);
  return removed > b ? b - 1 : b;
}

// Joined contours keep their recorded range until their next re-estimation.
void voicedMask::mergeContour() {
  for (int i = 0; i < numContour - 1; ++i) {
    for (int j = i + 1; j < numContour; ++j) {
      if (isConnected(j, i) != 1) continue;
      contour& to = contours[i];
      const contour& from = contours[j];
      for (int f = from.startFrame; f <= from.endFrame; ++f) {
        to.pitch.set(f, from.pitch[f]);
        copyMask(to.masks.row(f), from.masks[f], nChan);
      }
      removeContour(j);
      break;
    }
  }

  // A removal above i keeps index i on the same contour, which is then scanned again; a
  // removal at or below i moves the next contour into index i, whose scan goes on.
  for (int i = 0; i < numContour; ++i) {
    for (int j = 0; j < numContour && i < numContour; ++j) {
      if (j == i) continue;
      if (isOverlap(j, i) == i - 1) j = -1;
    }
  }
}
