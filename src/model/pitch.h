// The middle layer of the analysis object (feature <- pitchMask <- voicedMask): the trained
// networks, loaded once (model/networks.h, their files model/network_files.h); the plane of
// cached probabilities that a time-frequency unit is dominated by a pitch lag, and the mask
// value of a unit along a contour (model/probability_plane.cpp); pitch from a mask
// (model/pitch_search.cpp); and the store of pitch contours (model/contour_store.h). Lags are
// pitch periods in samples at the analysis sampling rate; 0 means no pitch.
#ifndef HARMEX_MODEL_PITCH_H
#define HARMEX_MODEL_PITCH_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "common/plane_memory.h"
#include "features/feature.h"
#include "model/contour_store.h"
#include "model/multi_unit_layer.h"
#include "model/network_files.h"
#include "model/network_search.h"
#include "model/networks.h"
#include "model/score_kernel.h"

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
  /// readNet with the network files of this object's channel count and searched lags (their
  /// ".wide" siblings where it reads those), found by the programs' search and then in
  /// extraDirs; a file found nowhere is refused naming every place searched.
  void readNetworks(const std::vector<std::string>& extraDirs = {});

  // Contour store.
  /// Starts a new store for numFrame frames: no contour, and with withProbabilities the
  /// probability plane. With networks loaded, framesReady marks each frame's probabilities as
  /// missing just before computing them (so the pages are first touched by the threads that
  /// fill them); without, the whole plane is marked missing here. Without withProbabilities
  /// (a run that stops after the features) there is no plane and framesReady computes none.
  void newPitchPara(bool withProbabilities = true);
  /// Takes the memory of a probability plane of `frames` frames now, so that the planes of
  /// the shorter signals that follow (a recording's segments) reuse it.
  void reserveProbabilities(int frames);
  void deletePitchPara();
  /// Frees the pages of record k: every value reads 0 again.
  void deleteContour(int k);
  void removeContour(int k);
  /// Makes sure records 0..count-1 exist; new records are empty.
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
  /// open (not isClosedUnit; as the new values of a recomputation mostly are): the lower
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
  /// The pitch lags searched: the unit-probability rows hold lag 0 and these.
  const pitchLagRange& lagRange() const { return settings.lagRange; }
  /// Whether the run reads the networks for a range beyond the default one (their ".wide"
  /// siblings, where present): a run searching other lags than the default range (only the
  /// default path does).
  bool usesWideNetworks() const { return readsWideNetworks(settings.lagRange); }
  /// Floats per unit-probability row (lagRange().probSlots()).
  int probSlots() const { return settings.lagRange.probSlots(); }
  /// unitProb[frame][chan][lag] for a stored lag (lagRange().isStoredLag).
  float& prob(int frame, int chan, int lag) {
    return unitProb[(static_cast<long>(frame) * nChan + chan) * probSlots() +
                    settings.lagRange.slotOf(lag)];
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
  /// Called by framesReady for each frame once its probabilities are computed, on the thread
  /// that computed them, while they and the frame's rows are still in its cache: it may touch
  /// that frame's values only. Does nothing here.
  virtual void frameProbabilitiesReady(int frame);

 private:
  /// The mark of a stored probability not computed yet (computed ones lie in (-1, 1)).
  static constexpr float kNotComputed = -2.0f;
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
  /// The memory of unitProb, kept from one plane to the next.
  planeMemory unitProbMemory;
  /// Number of singleUnitProb evaluations since newPitchPara.
  long unitProbEvaluations;
  /// Every stored probability of every frame is computed (the programs' eager filling):
  /// readers then change nothing and may run in parallel.
  bool probabilitiesComplete;
  /// readNet has filled the networks (by the constructor or by a caller that chose the files).
  bool networksLoaded = false;
};

#endif
