// Unit-labelling model: the trained networks and their files, the cached probability that a
// time-frequency unit is dominated by a pitch lag, the mask value of a unit along a contour,
// pitch from a mask, and the store of pitch contours. Lags are pitch periods in samples at
// the analysis sampling rate; 0 means no pitch.
#ifndef HARMEX_MODEL_PITCH_H
#define HARMEX_MODEL_PITCH_H

#include <algorithm>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "features/feature.h"

struct singleUnitNet {
  float inWeight[6][5];  ///< [input][hidden]
  float outWeight[5];
  float hidBias[5];
  float outBias;
};

struct multiUnitNet {
  float inWeight[85][2];  ///< first nIn rows used (85 for 128 channels, 45 for 64)
  float outWeight[2];
  float hidBias[2];
  float outBias;
};

struct twoCandidateNet {
  float inWeight[448][3];  ///< only rows 0 and 1 are used
  float outWeight[3];
  float hidBias[3];
  float outBias;
};

/// One frame's mask: a unit is in the mask when its value is greater than 0.
typedef float mask[kMaxChannel];

/// Per-index values of one contour record, stored only over the window of indices written so
/// far (grown on write, zero-filled), so that a record costs what its frames need rather than
/// the whole signal. Every index outside the window reads as the zero value.
template <class T>
class frameWindow {
 public:
  const T& operator[](int i) const { return inside(i) ? values_[i - first_] : zero(); }
  /// The value at i for writing; the window grows to include i.
  T& at(int i) {
    if (!inside(i)) grow(i);
    return values_[i - first_];
  }
  /// Writes v at i; a zero written outside the window changes nothing and allocates nothing.
  void set(int i, T v) {
    if (inside(i) || v != T{}) at(i) = v;
  }
  bool inside(int i) const {
    return i >= first_ && static_cast<size_t>(i - first_) < values_.size();
  }
  bool empty() const { return values_.empty(); }
  /// The window: indices [first(), end()).
  int first() const { return first_; }
  int end() const { return first_ + static_cast<int>(values_.size()); }
  /// Every value becomes zero; the window and its storage stay.
  void zeroAll() { std::fill(values_.begin(), values_.end(), T{}); }
  /// Empties the window and frees its storage.
  void release() {
    std::vector<T>().swap(values_);
    first_ = 0;
  }

 private:
  static const T& zero() {
    static const T z{};
    return z;
  }
  /// Extends the window to include i, with room for half as many indices again on the side it
  /// grows, so that a record grown frame by frame is copied a logarithmic number of times.
  void grow(int i) {
    const int slack = std::max(kMinSlack, static_cast<int>(values_.size()) / 2);
    if (values_.empty()) {
      first_ = i;
      values_.assign(1, T{});
      return;
    }
    if (i < first_) {
      const int newFirst = std::min(i, first_ - slack);
      values_.insert(values_.begin(), static_cast<size_t>(first_ - newFirst), T{});
      first_ = newFirst;
    } else {
      values_.resize(static_cast<size_t>(std::max(i + 1, end() + slack) - first_), T{});
    }
  }
  static constexpr int kMinSlack = 16;
  int first_ = 0;
  std::vector<T> values_;
};

struct maskRow {
  mask v;
};

/// The mask rows of one contour record by frame; frames outside the window read as zero rows.
class maskRows {
 public:
  const float* operator[](int frame) const { return rows_[frame].v; }
  /// The row of frame for writing; the window grows to include it.
  float* row(int frame) { return rows_.at(frame).v; }
  /// Sets the first nChan values of the frame's row to 0 (nothing to do outside the window).
  void clearRow(int frame, int nChan) {
    if (!rows_.inside(frame)) return;
    float* r = row(frame);
    for (int c = 0; c < nChan; ++c) r[c] = 0.0f;
  }
  const frameWindow<maskRow>& window() const { return rows_; }
  void release() { rows_.release(); }

 private:
  frameWindow<maskRow> rows_;
};

/// Frames [first, end); empty when end <= first.
struct frameSpan {
  int first;
  int end;
};

struct contour {
  int startFrame = 0;
  int endFrame = 0;            ///< inclusive
  frameWindow<int> pitch;      ///< lag per frame; 0 = no pitch
  frameWindow<int> prevPitch;  ///< lags before the latest re-estimation
  frameWindow<int> reliable;   ///< flags; frame i at index i + 1
  maskRows masks;
  /// The frames outside which every value of the record reads 0, clipped to [0, numFrame).
  frameSpan span(int numFrame) const;
  /// Empties every window.
  void release();
};

/// Floats per channel block of the single-unit file and per block of the two-candidate file
/// (three blocks, for lag-ratio classes 1 to 3).
constexpr int kSingleUnitBlockFloats = 41;
constexpr int kTwoCandidateBlockFloats = 13;
constexpr int kTwoCandidateBlocks = 3;
/// Channels on either side of the centre unit read by the multi-unit networks: 8 for 128
/// channels, 4 otherwise.
int multiUnitHalfWidth(int nChan);
/// Inputs of a multi-unit network: 5 frames times (2 * multiUnitHalfWidth + 1) channels.
int multiUnitInputCount(int nChan);
/// Floats per channel block of the multi-unit file: the input pairs, 2 hidden biases,
/// 2 output weights and the output bias.
int multiUnitBlockFloats(int nChan);

/// Network file names per channel count, relative to a network directory.
struct networkFileNames {
  const char* singleUnit;
  const char* multiUnit;
  const char* twoCandidate;
};
/// Inputs of a single-unit network.
constexpr int kSingleUnitInputs = 6;

/// The six single-unit inputs of a unit at a lag, from its correlogram values at the lag and
/// at lag 0 (acf and envelope acf) and its two zero-crossing half-periods (samples), in the
/// order the nChan-channel networks take them. Training computes its inputs with this too.
void singleUnitInputs(float acfLag, float acf0, float envAcfLag, float envAcf0, float acfZeroCross,
                      float envZeroCross, int lag, int nChan, float in[kSingleUnitInputs]);

/// The networks evaluated in float, hidden units in order; results in (-1, 1).
float evalSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]);
float evalMultiUnitNet(const multiUnitNet& net, const float* in, int nIn);
float evalTwoCandidateNet(const twoCandidateNet& net, float diff, float x1);

/// Lag-ratio class of two lags: 1 about 2, 2 about 3, 3 about 4, 5 or 6; 0 otherwise.
int lagRatioClass(int lagA, int lagB);

/// The names for 64 channels ("net.SU.64.dat", ...) or for any other count (128: "su.dat", ...).
networkFileNames networkFilesFor(int nChan);

/// Finds a network file: "net//<name>" relative to the working directory, then
/// $HARMEX_NET_DIR/<name>, then the installed data directory beside the running program
/// (<bin>/../share/harmex/net), then the directory configured at build time. Returns the first
/// candidate that exists; when none does, the first one tried.
std::string findNetworkFile(const char* name);

class pitchMask : public feature {
 public:
  /// Builds the feature base; with settings.loadNetworks reads the three network files
  /// chosen by params.gtPara.nChan.
  explicit pitchMask(featurePara params, analysisSettings settings = analysisSettings());
  ~pitchMask();

  void readNet(const char* suFile, const char* muFile, const char* twoCFFile);

  // Contour store.
  void newPitchPara();
  void deletePitchPara();
  void newContour(int k);
  void deleteContour(int k);
  void removeContour(int k);
  /// Makes sure records 0..count-1 exist; new records are allocated like newContour's.
  void ensureContourRecords(int count);

  // Unit probabilities.
  /// The single-unit network's output for a unit at a lag, from the frame's rows in the store.
  float unitProbability(int frame, int chan, int lag) const;
  void singleUnitProb(int frame, int chan, int lag);
  void pitchProb(int frame, int lag);
  /// unitProb[frame][chan][lag], computed first when it is still marked as missing.
  float unitProbOnDemand(int frame, int chan, int lag) {
    if (prob(frame, chan, lag) < -1.0f) singleUnitProb(frame, chan, lag);
    return prob(frame, chan, lag);
  }
  float multiUnitProb(int frame, int chan, int cont);
  /// unitProb[frame][chan][lag].
  float& prob(int frame, int chan, int lag) {
    return unitProb[(static_cast<long>(frame) * nChan + chan) * kProbLagCapacity + lag];
  }

  // Pitch from a mask; lags lo..hi inclusive. 0 when no channel of the mask is active.
  int maskToPitchML2(int frame, const float* mask, int lo, int hi);
  int maskToPitchMAP(int frame, const float* mask, int lo, int hi);
  /// Positive favours the larger lag, negative the smaller.
  float compareTwoCandidateMAP(int frame, const float* mask, int lagA, int lagB);

 protected:
  /// With networks loaded, the probabilities of every unit of the frames at lag 0 and at the
  /// searched lags, while their rows are held: the later stages read nothing else of them.
  void framesReady(int first, int count) override;

 private:
  /// Fills the probabilities of one frame that are still missing; returns how many.
  long frameProbabilities(int frame);
  /// The searches' first stage: score[lo..hi] accumulates contribution(score[l], p) for each
  /// active channel of mask, p its unit probability at l (computed on demand), channels in
  /// order; returns the number of active channels.
  template <class Contribution>
  int scoreMaskedUnits(int frame, const float* mask, int lo, int hi, float* score,
                       Contribution contribution);

 public:
  int pitchParaAllocated;
  singleUnitNet suNet[kMaxChannel];
  multiUnitNet muNet[kMaxChannel];
  twoCandidateNet twoCFNet[4];  ///< indexed by lag-ratio class 1..3
  std::vector<contour> contours;
  int numContour;
  float* unitProb;
  /// Number of singleUnitProb evaluations since newPitchPara.
  long unitProbEvaluations;
};

#endif
