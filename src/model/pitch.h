// Unit-labelling model: the trained networks and their files, the cached probability that a
// time-frequency unit is dominated by a pitch lag, the mask value of a unit along a contour,
// pitch from a mask, and the store of pitch contours. Lags are pitch periods in samples at
// the analysis sampling rate; 0 means no pitch.
#ifndef HARMEX_MODEL_PITCH_H
#define HARMEX_MODEL_PITCH_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "features/feature.h"
#include "model/multi_unit_layer.h"
#include "model/network_search.h"
#include "model/score_kernel.h"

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

/// Per-index values of one contour record (indices from 0), stored in pages of kPageSize
/// indices that are allocated when first written (zero-filled), so that a record costs what
/// its frames need rather than the whole signal. Every index of a page never written reads as
/// the zero value.
template <class T>
class frameWindow {
 public:
  static constexpr int kPageSize = 16;

  const T& operator[](int i) const {
    if (i < 0) return zero();
    const T* values = storedPage(i / kPageSize);
    return values != nullptr ? values[i % kPageSize] : zero();
  }
  /// The value at i >= 0 for writing; its page is allocated when missing.
  T& at(int i) {
    std::unique_ptr<T[]>& page = slot(i / kPageSize);
    if (!page) page.reset(new T[kPageSize]());
    return page[static_cast<size_t>(i) % kPageSize];
  }
  /// Writes v at i; a zero written where no page is stored changes nothing and allocates
  /// nothing.
  void set(int i, T v) {
    if (v != T{} || inside(i)) at(i) = v;
  }
  /// Whether index i lies in a stored page.
  bool inside(int i) const { return i >= 0 && pageStored(i / kPageSize); }
  bool pageStored(int page) const { return storedPage(page) != nullptr; }
  /// The values of page p (indices p * kPageSize ...), or nullptr when it is not stored.
  const T* storedPage(int page) const {
    if (page < base_ || page - base_ >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[page - base_].get();
  }
  T* storedPage(int page) {
    return const_cast<T*>(static_cast<const frameWindow&>(*this).storedPage(page));
  }
  /// Pages firstPage()..pageCount()-1 may be stored.
  int firstPage() const { return base_; }
  int pageCount() const { return base_ + static_cast<int>(pages_.size()); }
  bool empty() const { return pages_.empty(); }
  /// Every value becomes zero; the pages stay.
  void zeroAll() {
    for (auto& page : pages_)
      if (page) std::fill(page.get(), page.get() + kPageSize, T{});
  }
  /// Frees every page.
  void release() {
    std::vector<std::unique_ptr<T[]>>().swap(pages_);
    base_ = 0;
  }
  /// Becomes a copy of other, page by page.
  void assign(const frameWindow& other) {
    release();
    base_ = other.base_;
    pages_.resize(other.pages_.size());
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (!other.pages_[p]) continue;
      pages_[p].reset(new T[kPageSize]);
      std::copy(other.pages_[p].get(), other.pages_[p].get() + kPageSize, pages_[p].get());
    }
  }
  /// Exchanges page p (stored or not) with the same page of other.
  void swapPage(int page, frameWindow& other) { slot(page).swap(other.slot(page)); }
  /// Frees page p: its indices read as zero.
  void releasePage(int page) {
    if (pageStored(page)) pages_[page - base_].reset();
  }
  /// Frees the stored pages among first..last whose bytes are all zero: they read the same
  /// without storage.
  void releaseZeroPages(int first, int last) {
    for (int p = std::max(first, base_); p <= last && p < pageCount(); ++p) {
      std::unique_ptr<T[]>& page = pages_[p - base_];
      if (!page) continue;
      static const T zeros[kPageSize] = {};
      if (std::memcmp(page.get(), zeros, sizeof zeros) == 0) page.reset();
    }
  }

 private:
  static const T& zero() {
    static const T z{};
    return z;
  }
  /// The storage of page p >= 0, the table grown to include it.
  std::unique_ptr<T[]>& slot(int page) {
    if (pages_.empty()) base_ = page;
    if (page < base_) {
      std::vector<std::unique_ptr<T[]>> grown(static_cast<size_t>(base_ - page));
      grown.insert(grown.end(), std::make_move_iterator(pages_.begin()),
                   std::make_move_iterator(pages_.end()));
      pages_.swap(grown);
      base_ = page;
    }
    const size_t index = static_cast<size_t>(page - base_);
    if (index >= pages_.size()) pages_.resize(index + 1);
    return pages_[index];
  }
  /// pages_[i] holds page base_ + i: a record late in the signal stores no table for the
  /// pages before its first one.
  int base_ = 0;
  std::vector<std::unique_ptr<T[]>> pages_;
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
  const frameWindow<maskRow>& pages() const { return rows_; }
  frameWindow<maskRow>& pages() { return rows_; }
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
  /// Runs of frames, in order and clipped to [0, numFrame), outside which every value of the
  /// record reads 0: the frames a loop over the whole signal has to visit.
  std::vector<frameSpan> storedRuns(int numFrame) const;
  /// Empties every window.
  void release();
  /// Frees the pages of frames first..end-1 that hold only zeros.
  void releaseZeroPages(int first, int end);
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

/// Unit probabilities of a run of frames, each at its lag along one contour, laid out as the
/// all-channel multi-unit evaluation reads its input rows: a run of frames evaluated together
/// gathers each frame's probabilities from the plane once, not once per frame reading it.
struct contourRows {
  int first = 0;
  int end = 0;                ///< frames first..end-1
  std::vector<float> values;  ///< frame f, channel c at (f - first) * kMultiUnitRowFloats + w + c
  bool holds(int frame) const { return frame >= first && frame < end; }
  /// The padded row of a frame it holds.
  const float* row(int frame) const {
    return values.data() + static_cast<size_t>(frame - first) * kMultiUnitRowFloats;
  }
};

class pitchMask : public feature {
 public:
  /// Builds the feature base; with settings.loadNetworks reads the three network files
  /// chosen by params.gtPara.nChan.
  explicit pitchMask(featurePara params, analysisSettings settings = analysisSettings());
  ~pitchMask();

  void readNet(const char* suFile, const char* muFile, const char* twoCFFile);

  // Contour store.
  /// Starts a new store for numFrame frames: no contour, and with withProbabilities the
  /// probability plane. With networks loaded, framesReady marks each frame's probabilities as
  /// missing just before computing them (so the pages are first touched by the threads that
  /// fill them); without, the whole plane is marked missing here. Without withProbabilities
  /// (a run that stops after the features) there is no plane and framesReady computes none.
  void newPitchPara(bool withProbabilities = true);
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
  /// unitProb[frame][chan][lag]: read directly once every probability is computed.
  float unitProbAt(int frame, int chan, int lag) {
    return probabilitiesComplete ? prob(frame, chan, lag) : unitProbOnDemand(frame, chan, lag);
  }
  float multiUnitProb(int frame, int chan, int cont);
  /// Which masks the all-channel evaluation reads as they are stored and which it takes as
  /// not below -0.99 (as the new values of a recomputation mostly are): the lower
  /// neighbours' masks in the own frame, and also the own channel's in earlier frames of the
  /// contour.
  enum class earlierUnits { asStored, ownFrameOpen, allOpen };
  /// multiUnitProb(f, ch, cont) of every channel ch < nChan of frames f = first ..
  /// first + count - 1 into out[(f - first) * nChan + ch], the channels' networks evaluated
  /// side by side and several frames together, each on the masks as they stand except where
  /// `earlier` takes them as open. With rows, the probabilities of the frames it holds are read
  /// from there. Needs probabilitiesComplete and, when called from several threads,
  /// prepareMultiUnitProbs() first.
  void multiUnitProbs(int first, int count, int cont, earlierUnits earlier, float* out,
                      const contourRows* rows = nullptr);
  /// The probabilities of frames first..end-1 (within the signal) at the lags of contour cont.
  void gatherContourRows(int cont, int first, int end, contourRows& rows);
  /// The probabilities of frame fr's channels at lag into padded[w .. w + nChan - 1], w being
  /// the multi-unit half width (the padding is left as it is). Once the plane is complete the
  /// rows are remembered per frame, so calls must not come from several threads at once.
  void copyProbabilityRow(int fr, int lag, float* padded);
  /// Lays out the multi-unit networks for multiUnitProbs unless done since the networks were
  /// last read or the store last made (newPitchPara): edits of muNet after that need
  /// newPitchPara to reach multiUnitProbs.
  void prepareMultiUnitProbs();
  /// Declares every stored probability computed (probabilitiesComplete), as framesReady does
  /// after the last frame: the searches then read the plane directly and remember their
  /// results.
  void markProbabilitiesComplete();
  /// unitProb[frame][chan][lag] for a stored lag (isStoredLag).
  float& prob(int frame, int chan, int lag) {
    const int slot = lag == 0 ? 0 : lag - (kMinPitchLag - 1);
    return unitProb[(static_cast<long>(frame) * nChan + chan) * kProbLagCapacity + slot];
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
  /// Sets every probability of frame's units to the "not computed" mark.
  void markFrameNotComputed(int frame);
  /// The steps of removeContour: record `from` moves into record `to`, whose own lags are
  /// toLags.
  void takeOverContour(contour& to, contour& from, const frameWindow<int>& toLags);
  void copyLastContour(contour& to, const contour& from, const frameWindow<int>& toLags);
  void clearVoicedRows(frameWindow<maskRow>& rows, int page, const int* lags);
  void exchangeUnvoicedRows(frameWindow<maskRow>& to, frameWindow<maskRow>& from, int page,
                            const int* moving, const int* staying, size_t rowBytes);
  /// Fills the probabilities of one frame that are still missing; returns how many.
  long frameProbabilities(int frame);
  long fastFrameProbabilities(int frame);
  /// The searches' first stage: score[lo..hi] adds the contribution of p for each active
  /// channel of mask (channels in order), p its unit probability at l (computed on demand
  /// until the plane is complete); returns the number of active channels.
  int scoreMaskedUnits(int frame, const float* mask, int lo, int hi, float* score,
                       unitContribution contribution, float threshold);
  /// muNet laid out per input and channel for multiUnitProbs.
  multiUnitLayer muLayer;
  /// maskToPitchMAP itself, without the memo.
  int searchMaskMAP(int frame, const float* mask, int lo, int hi);
  /// The latest maskToPitchMAP results of one frame, by active channels and lags; kept from
  /// markProbabilitiesComplete on (the plane then no longer changes), one entry per frame, so
  /// that searches of different frames may run in parallel.
  static constexpr int kSearchMemoWays = 4;
  struct searchKey {
    std::uint64_t active[kMaxChannel / 64];
    int lo, hi;
    bool operator==(const searchKey& o) const {
      return lo == o.lo && hi == o.hi && std::equal(active, active + kMaxChannel / 64, o.active);
    }
  };
  struct searchResult {
    searchKey key{};
    int lag = -1;
  };
  struct frameSearches {
    searchResult results[kSearchMemoWays];
    int next = 0;
  };
  std::vector<frameSearches> searchMemo;
  /// The latest rows copyProbabilityRow gathered of one frame, by lag (-1: none), kept like
  /// searchMemo: the contours' recomputations gather the same rows pass after pass, and the
  /// plane holds a frame's channels far apart.
  static constexpr int kRowMemoWays = 4;
  struct frameRowMemo {
    int lag[kRowMemoWays] = {-1, -1, -1, -1};
    float rows[kRowMemoWays][kMaxChannel];
    int next = 0;
  };
  std::vector<frameRowMemo> rowMemo;
  /// The probabilities of frame fr's channels at lag into row[0 .. nChan - 1].
  void gatherChannels(int fr, int lag, float* row);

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
  /// Every stored probability of every frame is computed (the programs' eager filling):
  /// readers then change nothing and may run in parallel.
  bool probabilitiesComplete;
  /// readNet has filled the networks (by the constructor or by a caller that chose the files).
  bool networksLoaded = false;
};

#endif
