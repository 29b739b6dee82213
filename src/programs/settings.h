// Per-program settings of the shared analysis units and the compiled-in parameter values.
// harmex: the full system at 16000 Hz; iterative: the auditory front end alone at 20000 Hz.
#ifndef HARMEX_PROGRAMS_SETTINGS_H
#define HARMEX_PROGRAMS_SETTINGS_H

#include "estimation/f0_track.h"
#include "features/feature.h"

/// The three thresholds for one channel count.
struct thresholdSet {
  float crossCorr;
  float envCrossCorr;
  float prob;
};

struct programSettings {
  const char* name;
  const char* usageLine;   ///< printed, with a line break, on a wrong argument count
  int sampFreq;            ///< Hz
  bool normaliseInput;     ///< the signal reader scales to an RMS of 1000
  bool networkCountsOnly;  ///< only 64 and 128 channels (the counts networks exist for)
  thresholdSet thresholds64;
  thresholdSet thresholds128;
  thresholdSet thresholdsOther;
  analysisSettings analysis;
};

constexpr float kLowCF = 50.0f;          ///< Hz
constexpr float kHighCF = 8000.0f;       ///< Hz
constexpr float kEnvLowFreq = 50.0f;     ///< Hz
constexpr float kEnvHighFreq = 450.0f;   ///< Hz
constexpr float kEnvTransWidth = 20.0f;  ///< Hz
/// Frames whose correlogram rows the programs hold at a time (0.32 s; about 10 MB at 128
/// channels). The training tools, which read every frame's rows, keep the whole store.
constexpr int kCorrelogramBlockFrames = 32;
/// Frames of the longest signal analysed as a whole (60 s); longer ones are analysed in
/// segments of at most this length, which bounds the memory of a run.
constexpr int kAnalysisSpanFrames = 6000;
/// Segments of a long recording analysed at once, at most (each holds its own probability
/// plane: 0.75 GB at 128 channels); the threads are shared among them.
constexpr int kMostSegmentsAtOnce = 4;
/// Frames of the quiet stretch whose middle a segment boundary is placed at (0.3 s).
constexpr int kQuietStretchFrames = 31;
/// Exit status of a run given the wrong number of arguments.
constexpr int kUsageExitStatus = 2;

inline const programSettings& harmexSettings() {
  static const programSettings s = {
      "harmex",
      "Usage: harmex nChan input out outCorr outEvCorr idealPitch",
      16000,
      false,
      true,
      {0.945f, 0.945f, 0.5f},
      {0.985f, 0.985f, 0.5f},
      {0.985f, 0.985f, 0.5f},
      {filterLengthRule::rounded, false, true},
  };
  return s;
}

inline const programSettings& iterativeSettings() {
  static const programSettings s = {
      "iterative",
      "Ussage: iterative nChan input outCorr outEvCorr pitchFile",
      20000,
      true,
      false,
      {0.9f, 0.94f, 0.75f},
      {0.985f, 0.985f, 0.75f},
      {0.985f, 0.985f, 0.75f},
      {filterLengthRule::truncated, true, false},
  };
  return s;
}

/// The settings of a program for a run asked to report F0 within range (Hz): the pitch lags it
/// searches (lagRangeFor: the default range, wider on the default path when range reaches
/// beyond it); a range outside the supported one is refused (harmexError naming the option and
/// the supported range).
programSettings settingsForF0Range(const programSettings& settings, const f0Range& range);

/// One warning on standard error when the exact path is asked for F0 beyond the lags it
/// searches: its track then covers only its own range.
void warnWhenExactNarrows(const programSettings& settings, const f0Range& range);

/// The whole of text as a finite number of Hz; false for anything else.
bool parseHz(const char* text, double* hz);

/// The parameter record of a program for a channel count.
featurePara makeFeaturePara(const programSettings& settings, int nChan);

/// Parses nChan: the whole argument must be a decimal count the program accepts (64 or 128 for
/// harmex, 1 to 128 for iterative); anything else is refused (harmexError).
int parseChannelCount(const programSettings& settings, const char* arg);

#endif
