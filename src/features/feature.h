// Analysis parameters, the per-frame feature store and its computation: for every 10-ms
// frame (20-ms window) the normalised autocorrelation of each channel's gammatone response
// (correlogram) and of its envelope, their zero-crossing period estimates, and the
// correlation of adjacent channels' rows.
#ifndef HARMEX_FEATURES_FEATURE_H
#define HARMEX_FEATURES_FEATURE_H

#include <functional>
#include <vector>

#include "common/capacity.h"
#include "common/runtime.h"
#include "dsp/filter.h"
#include "features/correlogram.h"
#include "periphery/gamma_tone.h"

struct featurePara {
  gammaTonePara gtPara;
  float envLowFreq;             ///< envelope pass band, lower edge, Hz
  float envHighFreq;            ///< envelope pass band, upper edge, Hz
  float envTransWidth;          ///< envelope filter transition parameter, Hz
  float crossCorrThreshold;     ///< on crossCorr, selects units for the first estimate
  float envCrossCorrThreshold;  ///< on envCrossCorr, likewise
  float probThreshold;          ///< on unit probabilities
};

/// Which contours the last step of the joint estimation removes for lags of prunedLagLimit or
/// less (F0 of 320 Hz and more at 16000 Hz with the default range, of its highest F0 with a
/// wider range).
enum class lowLagPruning {
  anyFrame,   ///< a contour with one such lag anywhere in its range (the exact path)
  mostFrames  ///< a contour most of whose voiced frames have such lags; kept ones keep them
};

/// A step of an analysis done: a block of frames of the features or a pass of the estimation.
struct analysisStep {
  enum stageKind { features, estimation } stage;
  int done;      ///< steps of the stage done
  int expected;  ///< steps the stage is expected to take (the estimation may take more)
};

/// Per-program behaviour of the shared analysis units, chosen by each program's driver.
struct analysisSettings {
  filterLengthRule envFilterLength = filterLengthRule::rounded;
  /// Keeps the correlogram of frame 100 for iterative's debug file "test1.txt".
  bool writeDebugFiles = false;
  /// Loads the three trained networks chosen by nChan (harmex).
  bool loadNetworks = true;
  /// Frames whose correlogram rows are held at a time; 0 holds every frame (the store the
  /// training tools read). The later stages read only each frame's cross-channel values and
  /// unit probabilities, so the programs hold one block of frames at a time.
  int correlogramBlockFrames = 0;
  /// The exact arithmetic path (HARMEX_EXACT=1), else the fast one.
  bool exact = exactArithmetic();
  /// Factor the input samples are taken at, a power of two (common/sample_level.h): below 1
  /// for a signal louder than 16-bit full scale.
  float inputScale = 1.0f;
  /// Prints the estimation's pass numbers on standard output (the programs' progress).
  bool printPasses = true;
  /// Called on the analysing thread after every step; a library caller reports progress and
  /// checks for interrupts there, and stops the analysis by throwing. Empty: not called.
  std::function<void(const analysisStep&)> stepDone = nullptr;
  /// The final pruning: the exact path keeps its original rule, the default path loses no
  /// voiced frames of high voices to it.
  lowLagPruning pruning = exact ? lowLagPruning::anyFrame : lowLagPruning::mostFrames;
  /// The pitch lags searched (the exact path's are always kExactPitchLagRange). Beyond the
  /// 15 ms of lags the correlogram rows hold, they are computed up to the range's end.
  pitchLagRange lagRange = exact ? kExactPitchLagRange : kDefaultPitchLagRange;
};

/// One frame of features; indices [channel][lag]. Lags from rowLags and channels from nChan
/// on are never written and read 0.
struct frameFeature {
  float acf[kMaxChannel][kFeatureLagCapacity];
  float envAcf[kMaxChannel][kFeatureLagCapacity];
  float crossCorr[kMaxChannel];     ///< entry nChan - 1 is 0
  float envCrossCorr[kMaxChannel];  ///< entry nChan - 1 is 0
  float acfZeroCross[kMaxChannel];  ///< samples
  float envZeroCross[kMaxChannel];  ///< samples
};

/// The cross-channel values of one frame, kept for every frame of the signal.
struct frameCross {
  float crossCorr[kMaxChannel];     ///< entry nChan - 1 is 0
  float envCrossCorr[kMaxChannel];  ///< entry nChan - 1 is 0
};

class feature {
 public:
  explicit feature(featurePara params, analysisSettings settings = analysisSettings());
  virtual ~feature();
  feature(const feature&) = delete;
  feature& operator=(const feature&) = delete;

  void newFeature();
  void deleteFeature();
  /// Fills the store for a signal of numSample samples whose channel responses are held in
  /// filterBank (response[c]), block by block of settings.correlogramBlockFrames frames;
  /// verbose 1 prints the progress to standard output.
  void computeFeature(gammaToneFilterBank* filterBank, int numSample, int verbose);
  /// The same for the numSample samples of input, which the filters of bank filter as the
  /// frames need them: the responses and envelopes of the whole signal are never held, only
  /// the stretches the frames still to come read. The features equal those of the responses
  /// held whole, byte for byte.
  void computeFeature(gammaToneFilterBank& bank, const float* input, int numSample, int verbose);
  /// The correlogram rows of a frame held in featureData.
  const frameFeature& frameRows(int frame) const { return featureData[frame - featureFirstFrame]; }
  frameFeature& frameRows(int frame) { return featureData[frame - featureFirstFrame]; }
  /// The frames of the current signal, for the correlogram rows.
  frameGeometry geometry() const;
  void computeCross(int frame);
  /// With settings.writeDebugFiles, keeps frame 100's acf in debugCorrelogram, for the
  /// debug file "test1.txt" of iterative.
  void keepDebugCorrelogram();

 protected:
  /// Called once frames first..first+count-1 have their rows (frameRows) and cross values,
  /// before the rows of the next block replace them.
  virtual void framesReady(int first, int count);

 private:
  /// The last sample of frame `frame`'s window.
  int lastSampleOf(int frame) const;
  /// Fills frameOscillates from the numSample samples of input (null: responses held whole).
  void markOscillatingFrames(const float* input);
  /// The first sample of the signals held for a block of frames from `frame` on: a whole
  /// number of frame lengths, at or before the earliest sample the frame's rows read.
  int heldOriginOf(int frame) const;

 public:
  analysisSettings settings;
  int featAllocated;
  int fftLen;
  int fftOrder;
  filter* envFilter;
  int frameLen;  ///< samples (20 ms)
  int maxLag;    ///< lags 0..maxLag-1 (15 ms) give the zero crossings and cross-channel values
  /// Lags 0..rowLags-1 of the rows are computed: maxLag, or beyond it up to the highest lag
  /// of settings.lagRange.
  int rowLags;
  float crossCorrThreshold;
  float envCrossCorrThreshold;
  float probThreshold;
  int numSample;
  int sampFreq;  ///< Hz
  int numFrame;
  int nChan;
  /// Rows of featureFrames frames from frame featureFirstFrame on.
  frameFeature* featureData;
  int featureFirstFrame;
  int featureFrames;
  /// crossData[frame]: every frame's cross-channel values.
  std::vector<frameCross> crossData;
  /// With settings.writeDebugFiles: frame 100's acf transposed, debugCorrelogram[(k - 1) *
  /// nChan + c] = acf[c][k] for lags k = 1..maxLag-1; empty when the signal has 100 frames or
  /// fewer.
  std::vector<float> debugCorrelogram;
  /// frameOscillates[frame]: 1 when the input samples the frame's rows read (those within the
  /// signal) oscillate (holdsOscillation), 0 for a constant stretch; empty for features not
  /// made from an input (responses held whole).
  std::vector<unsigned char> frameOscillates;
  /// Whether frame `frame`'s input oscillates; true where frameOscillates does not tell.
  bool inputOscillatesAt(int frame) const {
    return static_cast<size_t>(frame) >= frameOscillates.size() || frameOscillates[frame] != 0;
  }
};

#endif
