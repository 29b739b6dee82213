// Analysis of a signal held in memory by objects the call owns: the filterbank, features and
// joint estimation the programs run, in the same order, without the programs' process-wide
// state or console output, so that several analyses may run at once in one process (the
// script binding analyses with its interpreter lock released).
#ifndef HARMEX_PROGRAMS_ANALYSIS_H
#define HARMEX_PROGRAMS_ANALYSIS_H

#include <functional>
#include <string>
#include <vector>

#include "programs/settings.h"

/// What harmex writes into its result files, in memory.
struct analysisResult {
  int nChan = 0;
  int numFrame = 0;                       ///< 10-ms frames; frame j is centred at (j + 1) * 10 ms
  int sampFreq = 0;                       ///< Hz, the rate of the samples analysed
  std::vector<float> channelFrequencies;  ///< centre frequency of each channel, Hz
  /// lags[i][j]: pitch lag of contour i at frame j in samples at sampFreq, 0 = no pitch.
  std::vector<std::vector<int>> lags;
  /// masks[i][j * nChan + c]: mask value of contour i at frame j, channel c, as the
  /// estimation left it; 0 wherever contour i has no pitch (the mask file has no line there).
  std::vector<std::vector<float>> masks;
};

class voicedMask;
class gammaToneFilterBank;

/// The run sequence of an analysis, shared by the programs and analyseSamples: streams the
/// numSample samples of x through every channel of bank into estimation's features and,
/// with runEstimation, the joint estimation; verbose 1 prints the progress. Returns the
/// frames analysed.
int runAnalysis(voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
                bool runEstimation, int verbose);

/// The first frames of the segments a signal of numSample samples is analysed in: 0 alone
/// when it has at most spanFrames frames; otherwise each next segment starts between half a
/// span and a span after the previous one, at the middle of the quietest stretch of
/// kQuietStretchFrames frames (the latest of equally quiet ones), so that cuts fall into
/// pauses and unvoiced stretches rather than into voiced speech.
std::vector<int> segmentStarts(const float* x, int numSample, int sampFreq, int spanFrames);

/// Analyses x[0..numSample-1] in estimation and bank segment by segment (segmentStarts), each
/// segment by runAnalysis as a whole signal, and calls segmentDone with the segment's first
/// frame as soon as it is analysed, while estimation holds its results. The ideal pitch track
/// is handed on shifted to each segment; the correlogram that iterative's "test1.txt" shows
/// is kept for a frame of the first segment only. A signal of one segment is analysed as a
/// whole.
void analyseSegments(voicedMask& estimation, gammaToneFilterBank& bank, const float* x,
                     int numSample, bool runEstimation, int spanFrames, int verbose,
                     const std::function<void(int firstFrame)>& segmentDone);

/// The contours and masks an analysis left in estimation, with the channels of bank.
analysisResult resultOf(const voicedMask& estimation, const gammaToneFilterBank& bank);

/// Where the networks of an analysis come from: the programs' search (findNetworkFile), then,
/// for a file that search does not find, the first of extraDirs that has it.
struct networkSource {
  std::vector<std::string> extraDirs;
};

/// The programs' choice of a network file (findNetworkFile), or when they find none the first
/// extra directory that has it; when none has it either, the programs' first candidate.
std::string findNetworkFileIn(const char* name, const networkSource& networks);

/// Called on the thread of analyseSamples after every step of the analysis (a block of frames
/// of the features, a pass of the estimation, a segment) with the share done, 0 to 1. A caller
/// reports progress and checks for interrupts there; what it throws ends the analysis and
/// reaches analyseSamples' caller.
using analysisCheckpoint = std::function<void(double shareDone)>;

/// Called with the estimation of each segment as soon as it is analysed, with the segment's
/// first frame (for the programs' result writer).
using segmentObserver = std::function<void(const voicedMask& estimation, int firstFrame)>;

/// Analyses samples at settings.sampFreq Hz (on the scale the programs read them) with nChan
/// channels, in segments of at most spanFrames frames as the programs do, silently, handing
/// each segment to segmentDone when given. A channel count the program does not accept and bad
/// network files are refused with the programs' messages (harmexError); a network file found
/// neither by the programs' search nor in networks' extra directories names every place tried.
analysisResult analyseSamples(const programSettings& settings, int nChan,
                              const std::vector<float>& samples, const networkSource& networks,
                              int spanFrames = kAnalysisSpanFrames,
                              const analysisCheckpoint& checkpoint = analysisCheckpoint(),
                              const segmentObserver& segmentDone = segmentObserver());

#endif
