// The run sequence shared by both programs: build the filterbank and the analysis object,
// read and analyse the signal, write the dumps and results. Each program's main chooses its
// settings and the steps it takes.
#ifndef HARMEX_PROGRAMS_DRIVER_H
#define HARMEX_PROGRAMS_DRIVER_H

#include <cstdio>
#include <vector>

#include "estimation/voiced_mask.h"
#include "io/output_file.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"

extern float* Input;
extern gammaToneFilterBank* AudiPery;
extern voicedMask* TGroup;

/// Parses nChan: the whole argument must be a decimal count the program accepts (64 or 128 for
/// harmex, 1 to 128 for iterative); anything else is refused (harmexError).
/// Every step below reports bad input and failed output the same way; the programs' mains
/// turn it into the message and status 255 (runReportingErrors).
int parseChannelCount(const programSettings& settings, const char* arg);

/// Creates AudiPery and TGroup for nChan channels.
void initialData(const programSettings& settings, int nChan);

/// The result files of a run, written as its segments are analysed, so that nothing of an
/// earlier segment but its contours' lags is held: the correlation dumps and the mask file
/// get each segment's lines at once, the pitch file (whose header counts every contour and
/// whose lines span every frame) is written at the end from the lags.
class resultWriter {
 public:
  /// Opens in outputs, in this order, the dumps "<outCorr>.<nChan>.dat" and
  /// "<outEvCorr>.<nChan>.dat" (when outCorr is given) and "<outName>.<nChan>.pitch.dat" and
  /// "<outName>.<nChan>.mask.dat" (when outName is given).
  resultWriter(outputSet& outputs, int nChan, const char* outName, const char* outCorr,
               const char* outEvCorr);
  /// Appends the results analysis holds for the segment that starts at frame firstFrame of
  /// the signal (segments in frame order): its dump rows and mask lines, its contours after
  /// those of earlier segments.
  void addSegment(const voicedMask& analysis, int firstFrame);
  /// Writes the pitch file.
  void finish();

 private:
  /// A contour in frame numbers of the whole signal: the lags from its first to its last
  /// voiced frame.
  struct joinedContour {
    int first;
    std::vector<int> lags;
  };
  int nChan_;
  std::FILE* corr_ = nullptr;
  std::FILE* envCorr_ = nullptr;
  std::FILE* pitch_ = nullptr;
  std::FILE* mask_ = nullptr;
  int numFrame_ = 0;
  std::vector<joinedContour> contours_;
};

/// Reads the signal, filters every channel, computes the features and, with
/// runEstimation, the joint estimation, in segments of at most kAnalysisSpanFrames frames,
/// handing each segment's results to results (when given). Returns numFrame.
int computeData(const programSettings& settings, const char* fileName, bool runEstimation,
                resultWriter* results = nullptr);

/// The first frames of the segments a signal of numSample samples is analysed in: 0 alone
/// when it has at most spanFrames frames; otherwise each next segment starts between half a
/// span and a span after the previous one, at the middle of the quietest stretch of
/// kQuietStretchFrames frames (the latest of equally quiet ones), so that cuts fall into
/// pauses and unvoiced stretches rather than into voiced speech.
std::vector<int> segmentStarts(const float* x, int numSample, int sampFreq, int spanFrames);

/// Analyses x[0..numSample-1] in TGroup and AudiPery segment by segment (see segmentStarts),
/// handing each segment's results to results (when given) as soon as it is analysed; TGroup
/// keeps the last segment's. iterative's "test.txt" gets every segment's frames. A signal of
/// one segment is analysed as a whole.
void analyseInSegments(const float* x, int numSample, bool runEstimation, int spanFrames,
                       resultWriter* results = nullptr);

/// Reads the ideal pitch track into TGroup (with the console lines of harmex).
void loadIdealPitch(const char* fileName);

/// Refuses output base names whose directories do not exist or cannot be written, before
/// the analysis starts.
void refuseUnwritableOutputs(const std::vector<const char*>& bases);

/// Writes the crossCorr dump "<outCorr>.<nChan>.dat", then the envCrossCorr dump, of the
/// signal TGroup analysed as a whole, into outputs (in place when outputs is committed);
/// without outputs, committed at once.
void writeCorrelationDumps(const char* outCorr, const char* outEvCorr, outputSet& outputs);
void writeCorrelationDumps(const char* outCorr, const char* outEvCorr);

/// Writes "<outName>.<nChan>.pitch.dat" and "<outName>.<nChan>.mask.dat" from TGroup (a
/// signal analysed as a whole) into outputs; without outputs, committed at once.
void SaveOutput(const char* outName, outputSet& outputs);
void SaveOutput(const char* outName);

/// Binary float and "%f\n" text readers into Input, normalised to an RMS of 1000.
int readInput(const char* fileName);
int readInput2(const char* fileName);

/// Destroys AudiPery, then TGroup, then releases the ideal pitch track.
void releaseAnalysis();

#endif
