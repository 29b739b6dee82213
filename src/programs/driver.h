// The run sequence shared by both programs: build the filterbank and the analysis object,
// read and analyse the signal, write the dumps and results. Each program's main chooses its
// settings and the steps it takes.
#ifndef HARMEX_PROGRAMS_DRIVER_H
#define HARMEX_PROGRAMS_DRIVER_H

#include "estimation/voicedMask.h"
#include "periphery/gammaTone.h"
#include "programs/settings.h"

extern float* Input;
extern gammaToneFilterBank* AudiPery;
extern voicedMask* TGroup;

/// Parses nChan as atoi does; a count the program does not accept is refused (harmexError).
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
