// The result files of a harmex run: the pitch file "<base>.<nChan>.pitch.dat" (a header
// "numContour numFrame", then one line of per-frame lags per contour) and the mask file
// "<base>.<nChan>.mask.dat" (one line of nChan values for every positive lag, contour by
// contour, frame by frame).
#ifndef HARMEX_IO_RESULT_FILES_H
#define HARMEX_IO_RESULT_FILES_H

#include <string>
#include <vector>

struct harmexResult {
  int nChan = 0;
  int numFrame = 0;
  /// pitch[i][j]: lag of contour i at frame j in samples, 0 where the contour has no pitch.
  std::vector<std::vector<int>> pitch;
  /// masks[i][j * nChan + c]: mask value of contour i at frame j, channel c; 0 where the
  /// contour has no pitch.
  std::vector<std::vector<float>> masks;

  int numContour() const { return static_cast<int>(pitch.size()); }
  float mask(int i, int j, int c) const { return masks[i][j * nChan + c]; }
};

/// "<base>.<nChan>.pitch.dat"
std::string pitchFileName(const std::string& base, int nChan);
/// "<base>.<nChan>.mask.dat"
std::string maskFileName(const std::string& base, int nChan);

/// The channel count whose pitch file exists for base (128 or 64). No such file, or both, is a
/// harmexError naming base.
int detectChannelCount(const std::string& base);

/// Reads both files, after checking them against the record of their run (verifyResultSet:
/// a set that mixes runs is refused). A file that cannot be opened, a value that is not a number
/// (or, in the pitch file, not a whole number from 0 to INT_MAX), a line of the wrong length or a
/// count that does not match the lines present is refused with a harmexError naming the file.
/// Memory grows with what the files hold, not with what their header claims.
harmexResult readHarmexResult(const std::string& base, int nChan);

#endif
