// The run sequence shared by both programs: build the filterbank and the analysis object,
// read and analyse the signal, write the dumps and results. Each program's main chooses its
// settings and the steps it takes.
#ifndef HARMEX_PROGRAMS_DRIVER_H
#define HARMEX_PROGRAMS_DRIVER_H

#include <vector>

#include "estimation/voicedMask.h"
#include "io/output-file.h"
#include "periphery/gammaTone.h"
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

/// Reads the signal, filters every channel, computes the features and, with
/// runEstimation, the joint estimation. Returns numFrame.
int computeData(const programSettings& settings, const char* fileName, bool runEstimation);

/// Reads the ideal pitch track into TGroup (with the console lines of harmex).
void loadIdealPitch(const char* fileName);

/// Refuses output base names whose directories do not exist or cannot be written, before
/// the analysis starts.
void refuseUnwritableOutputs(const std::vector<const char*>& bases);

/// Writes the crossCorr dump "<outCorr>.<nChan>.dat", then the envCrossCorr dump, into
/// outputs (in place when outputs is committed); without outputs, committed at once.
void writeCorrelationDumps(const char* outCorr, const char* outEvCorr, outputSet& outputs);
void writeCorrelationDumps(const char* outCorr, const char* outEvCorr);

/// Writes "<outName>.<nChan>.pitch.dat" and "<outName>.<nChan>.mask.dat" from TGroup into
/// outputs; without outputs, committed at once.
void SaveOutput(const char* outName, outputSet& outputs);
void SaveOutput(const char* outName);

/// Binary float and "%f\n" text readers into Input, normalised to an RMS of 1000.
int readInput(const char* fileName);
int readInput2(const char* fileName);

/// Destroys AudiPery, then TGroup, then releases the ideal pitch track.
void releaseAnalysis();

#endif
