// harmex-export's reader of a pitch file (dense or ranged) and a mask file on arbitrary
// bytes, with the contour and track tables behind it. The first byte sets the track rule's
// tolerance (0 to the widest the option accepts, 0.5), the next two the length of the pitch file;
// the rest is the mask file.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/capacity.h"
#include "fuzz_input.h"
#include "io/result_files.h"
#include "io/result_tables.h"

namespace {

constexpr int kChannels = 64;
constexpr int kSampFreq = 16000;
/// Frames of a result without contours whose track and tables are still written.
constexpr int kMostFramesWithoutContours = 1 << 16;

/// A directory of the process's own for the two result files, removed at exit.
const std::string& resultBase() {
  static const std::string base = [] {
    char pattern[] = "/tmp/harmex-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static const std::string dir = pattern;
    std::atexit([] {
      std::remove((dir + "/r.64.pitch.dat").c_str());
      std::remove((dir + "/r.64.mask.dat").c_str());
      rmdir(dir.c_str());
    });
    return dir + "/r";
  }();
  return base;
}

void writeFile(const std::string& name, const std::uint8_t* data, size_t size) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(data), size);
}

void checkResult(const harmexResult& r, double tolerance) {
  if (r.numFrame < 0 || r.nChan != kChannels) hxfuzz::fail("impossible counts");
  for (const resultContour& k : r.contours) {
    if (k.first < 0 || k.end() > r.numFrame) hxfuzz::fail("contour beyond the frames");
    if (k.masks.size() != k.lags.size() * kChannels) hxfuzz::fail("short mask rows");
    // Results of the widest range hold lags up to kHighestPitchLag.
    for (int lag : k.lags)
      if (lag < 0 || lag > kHighestPitchLag) hxfuzz::fail("lag outside 0 to kHighestPitchLag");
    hxfuzz::requireFinite(k.masks.data(), k.masks.size(), "a mask value is not finite");
  }
  // A header without contours may claim any frame count; the track and tables then hold a row
  // per claimed frame, rightly, which is work in proportion to the claim, not to the input.
  if (r.numContour() == 0 && r.numFrame > kMostFramesWithoutContours) return;
  trackRule rule;
  rule.harmonicTolerance = tolerance;
  const std::vector<trackPoint> track = selectTrack(r, rule);
  if (static_cast<int>(track.size()) != r.numFrame) hxfuzz::fail("track of the wrong length");
  std::FILE* sink = std::fopen("/dev/null", "w");
  writeContourTable(sink, r, kSampFreq);
  writeTrackTable(sink, track, kSampFreq);
  std::fclose(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const double tolerance = 0.5 * data[0] / 255.0;
  const size_t pitchBytes = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  const std::string& base = resultBase();
  writeFile(pitchFileName(base, kChannels), data + 3, pitchBytes);
  writeFile(maskFileName(base, kChannels), data + 3 + pitchBytes, size - 3 - pitchBytes);
  hxfuzz::refusedOrChecked([&] { checkResult(readHarmexResult(base, kChannels), tolerance); });
  return 0;
}
