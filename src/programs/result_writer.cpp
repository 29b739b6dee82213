#include "programs/result_writer.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "io/fixed_text.h"

namespace {

/// The mask file's values: "%6.4f".
constexpr int kMaskDecimals = 4;
constexpr int kMaskWidth = 6;

/// Writes "0 " count times.
void writeUnvoiced(std::FILE* f, int count) {
  static const std::string zeros = [] {
    std::string z;
    for (int i = 0; i < 4096; ++i) z += "0 ";
    return z;
  }();
  for (; count > 0; count -= 4096)
    std::fwrite(zeros.data(), 1, 2 * static_cast<size_t>(std::min(count, 4096)), f);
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

resultWriter::resultWriter(outputSet& outputs, int nChan, const char* outName, const char* outCorr,
                           const char* outEvCorr, bool debugFiles)
    : nChan_(nChan) {
  if (debugFiles) {
    correlogramDebug_ = openDebugFile(outputs, "test1.txt");
    crossDebug_ = openDebugFile(outputs, "test.txt");
  }
  if (outCorr != nullptr) {
    corr_ = outputs.open(outputName(outCorr, nChan, ".dat"), "wb");
    envCorr_ = outputs.open(outputName(outEvCorr, nChan, ".dat"), "wb");
  }
  if (outName != nullptr) {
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
  numFrame_ = firstFrame + analysis.numFrame;
  if (mask_ == nullptr) return;
  for (int i = 0; i < analysis.numContour; ++i) {
    const contour& k = analysis.contours[i];
    int first = analysis.numFrame, last = -1;
    for (const frameSpan& run : k.storedRuns(analysis.numFrame)) {
      for (int j = run.first; j < run.end; ++j) {
        if (k.pitch[j] == 0) continue;
        first = std::min(first, j);
        last = j;
      }
    }
    joinedContour out{firstFrame + (last < 0 ? 0 : first), {}};
    for (int j = first; j <= last; ++j) {
      out.lags.push_back(k.pitch[j]);
      if (k.pitch[j] <= 0) continue;
      writeFixedLine(mask_, k.masks[j], nChan_, kMaskDecimals, kMaskWidth);
    }
    contours_.push_back(std::move(out));
  }
}

void resultWriter::finish() {
  if (pitch_ == nullptr) return;
  std::fprintf(pitch_, "%d %d\n", static_cast<int>(contours_.size()), numFrame_);
  for (const joinedContour& k : contours_) {
    const int length = static_cast<int>(k.lags.size());
    writeUnvoiced(pitch_, length > 0 ? k.first : numFrame_);
    for (int lag : k.lags) std::fprintf(pitch_, "%d ", lag);
    if (length > 0) writeUnvoiced(pitch_, numFrame_ - k.first - length);
    std::fprintf(pitch_, "\n");
  }
}

harmexResult asWrittenResult(const analysisResult& r) {
  harmexResult out;
  out.nChan = r.nChan;
  out.numFrame = r.numFrame;
  out.pitch = r.lags;
  out.masks = r.masks;
  std::string text;
  for (std::vector<float>& m : out.masks)
    for (float& v : m) {
      if (v == 0.0f) continue;
      text.clear();
      appendFixed(text, v, kMaskDecimals, kMaskWidth);
      v = std::strtof(text.c_str(), nullptr);
    }
  return out;
}
