// The result files of a run written as its segments are analysed: the correlation dumps, the
// pitch file and the mask file, and iterative's debug files.
#ifndef HARMEX_PROGRAMS_RESULT_WRITER_H
#define HARMEX_PROGRAMS_RESULT_WRITER_H

#include <cstdio>
#include <vector>

#include "estimation/voiced_mask.h"
#include "io/output_file.h"
#include "io/result.h"
#include "io/result_files.h"

/// The form of the pitch file of a signal of numFrame frames: dense up to one analysis span
/// (kAnalysisSpanFrames), ranged beyond, unless HARMEX_PITCH_FILE ("dense" or "ranges")
/// forces one; another value of it is refused with a harmexError.
pitchFileForm pitchFileFormFor(int numFrame);

/// Refuses a HARMEX_PITCH_FILE that is neither "dense" nor "ranges" (harmexError).
void checkPitchFileSetting();

/// The result files of a run, written as its segments are analysed, so that nothing of an
/// earlier segment but its contours' lags is held: the correlation dumps and the mask file
/// get each segment's lines at once, the pitch file (whose header counts every contour) is
/// written at the end from the lags, in the form pitchFileFormFor chooses.
class resultWriter {
 public:
  /// Opens in outputs, in this order, the dumps "<outCorr>.<nChan>.dat" and
  /// "<outEvCorr>.<nChan>.dat" (when outCorr is given) and "<outName>.<nChan>.pitch.dat" and
  /// "<outName>.<nChan>.mask.dat" (when outName is given), and with debugFiles iterative's
  /// "test1.txt" (the correlogram of frame 100) and "test.txt" (every frame's crossCorr) in
  /// the working directory; a debug file that cannot be created is skipped with a warning.
  resultWriter(outputSet& outputs, int nChan, const char* outName, const char* outCorr,
               const char* outEvCorr, bool debugFiles = false);
  /// Appends the results analysis holds for the segment that starts at frame firstFrame of
  /// the signal (segments in frame order): its dump rows and mask lines, its contours after
  /// those of earlier segments.
  void addSegment(const voicedMask& analysis, int firstFrame);
  /// Writes the pitch file.
  void finish();

 private:
  int nChan_;
  std::FILE* corr_ = nullptr;
  std::FILE* envCorr_ = nullptr;
  std::FILE* pitch_ = nullptr;
  std::FILE* mask_ = nullptr;
  std::FILE* correlogramDebug_ = nullptr;
  std::FILE* crossDebug_ = nullptr;
  harmexResult lagsOnly_;  ///< every contour's lags, in the whole signal's frame numbers
};

#endif
