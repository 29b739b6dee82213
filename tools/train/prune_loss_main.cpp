// hx-prune-loss NCHAN MIXTURE OUTFILE
// Measures what the final pruning of the estimation (by the rule of the arithmetic path it runs
// on: voicedMask::pruneLowLags) costs on one corpus mixture: runs the
// analysis as harmex does, compares the contours just before and just after the pruning with
// the reference MIXTURE.ref and writes one line to OUTFILE:
//   "<reference-voiced frames above 300 Hz> <of them within 10 % on some contour before the
//    pruning> <... after it> <contours pruned>"
// Mixtures without frames above 300 Hz are not analysed. The networks are found as harmex
// finds them (HARMEX_NET_DIR).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "programs/driver.h"

namespace {

constexpr double kHighF0Hz = 300.0;

/// Per frame, the lags of the contours voiced there.
std::vector<std::vector<int>> contourLags(const voicedMask& v) {
  std::vector<std::vector<int>> lags(v.numFrame);
  for (int c = 0; c < v.numContour; ++c)
    for (int f = 0; f < v.numFrame; ++f)
      if (v.contours[c].pitch[f] > 0) lags[f].push_back(v.contours[c].pitch[f]);
  return lags;
}

bool foundAt(const std::vector<std::vector<int>>& lags, size_t frame, int ref) {
  if (frame >= lags.size()) return false;
  for (int lag : lags[frame])
    if (std::fabs(static_cast<double>(ref) / lag - 1.0) <= 0.10) return true;
  return false;
}

/// The whole run; refusals as harmexError.
int measure(int argc, char** argv) {
  if (argc != 4) {
    std::printf("Usage: hx-prune-loss NCHAN MIXTURE OUTFILE\n");
    return kUsageStatus;
  }
  const programSettings& settings = harmexSettings();
  const int nChan = parseChannelCount(settings, argv[1]);
  const std::string base = argv[2];
  const std::vector<int> ref = readLags(base + ".ref");
  std::vector<size_t> highFrames;
  for (size_t j = 0; j < ref.size(); ++j)
    if (ref[j] > 0 && settings.sampFreq / static_cast<double>(ref[j]) > kHighF0Hz)
      highFrames.push_back(j);
  long before = 0, after = 0, pruned = 0;
  if (!highFrames.empty()) {
    initialData(settings, nChan);
    computeData(settings, (base + ".txt").c_str(), false);
    TGroup->initPitchEst();
    TGroup->iterativePitchEst();
    const std::vector<std::vector<int>> unpruned = contourLags(*TGroup);
    const int contoursBefore = TGroup->numContour;
    TGroup->pruneLowLags();
    const std::vector<std::vector<int>> kept = contourLags(*TGroup);
    pruned = contoursBefore - TGroup->numContour;
    for (size_t j : highFrames) {
      before += foundAt(unpruned, j, ref[j]) ? 1 : 0;
      after += foundAt(kept, j, ref[j]) ? 1 : 0;
    }
    releaseAnalysis();
  }
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) fail(std::string(argv[3]) + ": cannot create");
  std::fprintf(out, "%zu %ld %ld %ld\n", highFrames.size(), before, after, pruned);
  return std::fclose(out) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-prune-loss", [&] { return measure(argc, argv); });
}
