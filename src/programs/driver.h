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
#include "programs/analysis.h"
#include "programs/result_writer.h"
#include "programs/settings.h"

extern float* Input;
extern gammaToneFilterBank* AudiPery;
extern voicedMask* TGroup;

/// Every step below reports bad input and failed output the same way (harmexError); the
/// programs' mains turn it into the message and status 255 (runReportingErrors).

/// What both programs set up first: standard output line-buffered (a pipe receives each progress
/// line when it is done), SIGPIPE ignored (standard output carries progress only: once it is
/// closed, the run still writes its results), the run's temporaries removed on signals.
void prepareConsoleAndSignals();

/// Creates AudiPery and TGroup for nChan channels.
void initialData(const programSettings& settings, int nChan);

/// Reads the signal, filters every channel, computes the features and, with
/// runEstimation, the joint estimation, in segments of at most kAnalysisSpanFrames frames,
/// handing each segment's results to results and track (when given). Returns numFrame.
int computeData(const programSettings& settings, const char* fileName, bool runEstimation,
                resultWriter* results = nullptr, trackDecoding* track = nullptr);

/// Analyses x[0..numSample-1] in TGroup and AudiPery segment by segment (see segmentStarts),
/// handing each segment's results to results (when given) as soon as it is analysed; TGroup
/// keeps the last segment's. A signal of one segment is analysed as a whole.
void analyseInSegments(const float* x, int numSample, bool runEstimation, int spanFrames,
                       resultWriter* results = nullptr, trackDecoding* track = nullptr);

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
/// signal analysed as a whole) into outputs; without outputs, committed at once with their
/// record "<outName>.<nChan>.run".
void SaveOutput(const char* outName, outputSet& outputs);
void SaveOutput(const char* outName);

/// Destroys AudiPery, then TGroup, then releases the ideal pitch track.
void releaseAnalysis();

#endif
