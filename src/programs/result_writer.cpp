/*
 * Sends each segment's results to files already open and keeps back only the contour lags that the
 * pitch file needs. The constructor decides which outputs exist; a null FILE pointer afterwards
 * means an output is off, so addSegment and finish test pointers rather than names. Segments must
 * arrive in frame order, since their lines are appended as they come and the latest segment sets
 * the frame total. finish comes last, because that total helps choose the pitch file's form.
 */
#include "programs/result_writer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/error.h"
#include "io/fixed_text.h"
#include "programs/analysis.h"
#include "programs/settings.h"

namespace {

constexpr char kPitchFileVariable[] = "HARMEX_PITCH_FILE";

/// The form HARMEX_PITCH_FILE forces; false when it is not set.
bool forcedPitchFileForm(pitchFileForm* form) {
  const char* value = std::getenv(kPitchFileVariable);
  // An empty value counts as unset. *form is not written then, so the caller's default stands.
  if (value == nullptr || value[0] == '\0') return false;
  if (std::strcmp(value, "dense") == 0) {
    *form = pitchFileForm::dense;
  } else if (std::strcmp(value, "ranges") == 0) {
    *form = pitchFileForm::ranges;
  } else {
    failOn(kPitchFileVariable, "must be 'dense' or 'ranges', not '" + std::string(value) + "'");
  }
  return true;
}

void writeRows(std::FILE* f, const voicedMask& analysis, bool envelope) {
  for (int j = 0; j < analysis.numFrame; ++j) {
    const frameCross& ff = analysis.crossData[j];
    writeFixedLine(f, envelope ? ff.envCrossCorr : ff.crossCorr, analysis.nChan, 6);
  }
}

/// The analysis does not depend on a debug file: one that cannot be created is skipped.
std::FILE* openDebugFile(outputSet& outputs, const char* name) {
  std::string problem;
  std::FILE* f = outputs.openIfPossible(name, "w", &problem);
  if (f == nullptr) std::fprintf(stderr, "warning: debug file skipped: %s\n", problem.c_str());
  return f;
}

}  // namespace

pitchFileForm pitchFileFormFor(int numFrame) {
  pitchFileForm form = pitchFileForm::dense;
  if (forcedPitchFileForm(&form)) return form;
  return numFrame > kAnalysisSpanFrames ? pitchFileForm::ranges : pitchFileForm::dense;
}

void checkPitchFileSetting() {
  pitchFileForm form;
  forcedPitchFileForm(&form);
}

resultWriter::resultWriter(outputSet& outputs, int nChan, const char* outName, const char* outCorr,
                           const char* outEvCorr, bool debugFiles)
    : nChan_(nChan) {
  lagsOnly_.nChan = nChan;
  if (debugFiles) {
    correlogramDebug_ = openDebugFile(outputs, "test1.txt");
    crossDebug_ = openDebugFile(outputs, "test.txt");
  }
  // outCorr alone decides for both dumps, so outEvCorr must be given with it.
  if (outCorr != nullptr) {
    corr_ = outputs.open(outputName(outCorr, nChan, ".dat"), "wb");
    envCorr_ = outputs.open(outputName(outEvCorr, nChan, ".dat"), "wb");
  }
  if (outName != nullptr) {
    // finish uses the variable only once the segments are analysed; checking it here makes a bad
    // value fail before that work.
    checkPitchFileSetting();
    pitch_ = outputs.open(outputName(outName, nChan, ".pitch.dat"), "w");
    mask_ = outputs.open(outputName(outName, nChan, ".mask.dat"), "w");
  }
}

void resultWriter::addSegment(const voicedMask& analysis, int firstFrame) {
  if (corr_ != nullptr) {
    writeRows(corr_, analysis, false);
    writeRows(envCorr_, analysis, true);
  }
  if (crossDebug_ != nullptr) writeRows(crossDebug_, analysis, false);
  if (correlogramDebug_ != nullptr && firstFrame == 0) {
    const std::vector<float>& rows = analysis.debugCorrelogram;
    for (size_t k = 0; k < rows.size(); k += nChan_)
      writeFixedLine(correlogramDebug_, &rows[k], nChan_, 6);
  }
  // Overwritten, not summed: a last segment of 2500 frames starting at 6000 gives 8500, above the
  // 6000-frame limit, so finish picks the ranged form unless the variable forces dense.
  lagsOnly_.numFrame = firstFrame + analysis.numFrame;
  if (mask_ == nullptr) return;
  harmexResult segment;
  segment.nChan = nChan_;
  segment.contours = contoursOf(analysis, firstFrame);
  writeMaskLines(mask_, segment);
  for (resultContour& k : segment.contours) {
    // The mask lines are already written. Assigning a new vector releases the storage, where
    // clear() would keep its capacity.
    k.masks = std::vector<float>();
    lagsOnly_.contours.push_back(std::move(k));
  }
}

void resultWriter::finish() {
  if (pitch_ != nullptr) writePitchFile(pitch_, lagsOnly_, pitchFileFormFor(lagsOnly_.numFrame));
}
