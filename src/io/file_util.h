// Readers of the programs' text inputs: the signal (white-space-separated floats at the
// program's sampling rate, 16-bit integer scale) and the ideal pitch track (ints, one lag in
// samples per 10-ms frame). Arrays grow as needed, so files of any length are read whole.
// Refusals are thrown as harmexError (common/error.h): a file that cannot be opened carries the
// console line "Can not open input file <name>."; a token that is not a finite number (for the
// pitch track: not an integer) is named with the file, its 1-based position and its byte
// offset. A NUL byte, a token longer than 256 characters and a read error are refused as well,
// so that neither a binary file nor a failing disk passes for a shorter signal.
#ifndef HARMEX_IO_FILE_UTIL_H
#define HARMEX_IO_FILE_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/capacity.h"

class inputStream;

/// Reads every float of a text file, in file order (no message, no normalisation).
std::vector<float> readTextFloats(const char* fileName);
std::vector<float> readTextFloats(inputStream& in);

/// RMS of x[0..n-1] in single precision: the float sum of squares in sample order, the
/// double-precision square root of its float mean, rounded to float; 0 when n is 0. When the
/// float sum overflows, the sum and mean are taken in double instead.
float signalRms(const float* x, int n);

/// Scales x[0..n-1] to an RMS of 1000: (1000 x) / rms per sample in float (in double for a
/// sample whose product 1000 x overflows float). A signal of RMS 0 is left as it is.
void normaliseToRms1000(float* x, int n);

/// Reads the ints of fileName, echoing each as "%d " to standard output. Returns
/// *sigLength + 1 ints (the values, then one 0), owned by the caller (delete[]).
int* readSignalAscii(const char* fileName, int* sigLength);

/// readSignalAscii for the ideal pitch track, with one warning on standard error naming the
/// file when lags outside the run's range (0, no pitch, excepted) are present: the analysis
/// ignores them.
int* readIdealPitchTrack(const char* fileName, int* length,
                         const pitchLagRange& range = kDefaultPitchLagRange);

/// Reads the floats of fileName; prints "processing %d samples...\n" to standard error.
/// With normaliseRms the samples are scaled to an RMS of 1000 (a signal of RMS 0 is left as
/// read). Returns *sigLength + 1 floats (last slot unwritten), owned by the caller (delete[]).
float* readSignalAsciiFloat(const char* fileName, int* sigLength, bool normaliseRms);
float* readSignalAsciiFloat(inputStream& in, int* sigLength, bool normaliseRms);

/// Reads consecutive 4-byte items, unconverted; a trailing partial item is ignored. Prints
/// "processing %d samples...\n" to standard error. Owned by the caller (delete[]).
std::uint32_t* readSignalBinary(const char* fileName, int* sigLength);

/// Whether anything (a file, a directory, ...) exists at path, by stat, links followed.
bool pathExists(const std::string& path);

#endif
