// The result files of a harmex run (docs/result_files.md): the pitch file
// "<base>.<nChan>.pitch.dat" and the mask file "<base>.<nChan>.mask.dat" (one line of nChan
// values for every positive lag, contour by contour, frame by frame). The pitch file has two
// forms with the same frame numbering: dense, a header "numContour numFrame" and one line of
// numFrame lags per contour; ranged, a header "ranges numContour numFrame" and per contour a
// line "first last" followed by the lags of frames first to last (an empty line for a contour
// without a voiced frame), so that its size follows the contours' lengths.
#ifndef HARMEX_IO_RESULT_FILES_H
#define HARMEX_IO_RESULT_FILES_H

#include <cstdio>
#include <string>

#include "io/result.h"

/// "<base>.<nChan>.pitch.dat"
std::string pitchFileName(const std::string& base, int nChan);
/// "<base>.<nChan>.mask.dat"
std::string maskFileName(const std::string& base, int nChan);

/// The channel count whose pitch file exists for base (128 or 64). No such file, or both, is a
/// harmexError naming base.
int detectChannelCount(const std::string& base);

enum class pitchFileForm { dense, ranges };
/// First word of the ranged form's header line.
constexpr char kRangesHeaderTag[] = "ranges";

/// Writes the pitch file of result in the given form. Contours need only their lags; the
/// ranged form lists each from its first to its last voiced frame.
void writePitchFile(std::FILE* f, const harmexResult& result, pitchFileForm form);

/// Writes the mask file's lines of result: for each contour, for each frame with a positive
/// lag, its nChan values as "%6.4f ".
void writeMaskLines(std::FILE* f, const harmexResult& result);

/// Reads both files, after checking them against the record of their run (verifyResultSet:
/// a set that mixes runs is refused), the pitch file in either form; each contour keeps the
/// frames from its first to its last voiced one. A file that cannot be opened, a value that is not
/// a number, a lag outside 0 to 280, a range that is negative, reversed or beyond the header's
/// frames, a line of the wrong length, or a count that does not match the lines present (a file cut
/// short) is refused with a harmexError naming the file and the line. Memory grows with what
/// the files hold, not with what their header claims.
harmexResult readHarmexResult(const std::string& base, int nChan);

#endif
