// The run sequence shared by both programs: build the filterbank and the analysis object,
// read and analyse the signal, write the dumps and results. Each program's main chooses its
// settings and the steps it takes.
#ifndef HARMEX_PROGRAMS_DRIVER_H
#define HARMEX_PROGRAMS_DRIVER_H

#include <vector>

#include "estimation/voicedMask.h"
#include "periphery/gammaTone.h"
#include "programs/settings.h"

extern float* Input;
extern gammaToneFilterBank* AudiPery;
extern voicedMask* TGroup;

/// Parses nChan as atoi does; a count the program does not accept ends the process with one
/// line on standard error and status 255.
int parseChannelCount(const programSettings& settings, const char* arg);

/// Creates AudiPery and TGroup for nChan channels.
void initialData(const programSettings& settings, int nChan);

/// Reads the signal, filters every channel, computes the features and, with
/// runEstimation, the joint estimation, in segments of at most kAnalysisSpanFrames frames.
/// Returns numFrame.
int computeData(const programSettings& settings, const char* fileName, bool runEstimation);

/// The first frames of the segments a signal of numSample samples is analysed in: 0 alone
/// when it has at most spanFrames frames; otherwise each next segment starts between half a
/// span and a span after the previous one, at the middle of the quietest stretch of
/// kQuietStretchFrames frames (the latest of equally quiet ones), so that cuts fall into
/// pauses and unvoiced stretches rather than into voiced speech.
std::vector<int> segmentStarts(const float* x, int numSample, int sampFreq, int spanFrames);

/// Analyses x[0..numSample-1] in TGroup and AudiPery segment by segment (see segmentStarts);
/// the result files then hold the segments' results joined in frame order, contours of
/// earlier segments first. A signal of one segment is analysed as a whole.
void analyseInSegments(const float* x, int numSample, bool runEstimation, int spanFrames);

/// Reads the ideal pitch track into TGroup (with the console lines of harmex).
void loadIdealPitch(const char* fileName);

/// Writes the crossCorr dump "<outCorr>.<nChan>.dat", then the envCrossCorr dump.
void writeCorrelationDumps(const char* outCorr, const char* outEvCorr);

/// Writes "<outName>.<nChan>.pitch.dat" and "<outName>.<nChan>.mask.dat" from TGroup.
void SaveOutput(const char* outName);

/// Binary float and "%f\n" text readers into Input, normalised to an RMS of 1000.
int readInput(const char* fileName);
int readInput2(const char* fileName);

/// Destroys AudiPery, then TGroup, then releases the ideal pitch track.
void releaseAnalysis();

#endif
