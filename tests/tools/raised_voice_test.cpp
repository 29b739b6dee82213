// Child-like and sung voices made from natural read speech: held-out recordings with a
// laryngograph reference raised by tools/corpus/shift-recording.sh into 250 to 760 Hz, analysed
// on the widest F0 range. Needs the natural recordings (../shared/data/fda or HARMEX_DATA) and sox;
// skipped without them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sample_level.h"
#include "corpus_data.h"
#include "programs/analysis.h"
#include "support/temp_dir.h"

namespace {

const std::string kSource = HARMEX_SOURCE_DIR;

std::string naturalRecordings() {
  const char* data = std::getenv("HARMEX_DATA");
  return (data != nullptr ? std::string(data) : kSource + "/../shared/data") + "/fda";
}

struct raisedVoice {
  const char* recording;  ///< a development recording (never trained on)
  int cents;              ///< the shift up
  double bound;  ///< DR10 of the widest range's track over reference-voiced frames, at least
};

struct trackScore {
  double dr10 = 0.0;  ///< share of reference-voiced frames voiced within 10 % of the reference
  double octaveDown = 0.0;  ///< share of reference-voiced frames at half or a third of it (10 %)
};

trackScore scoreTrack(const f0Track& track, const std::vector<int>& refLags) {
  int voiced = 0, within = 0, down = 0;
  for (size_t j = 0; j < refLags.size() && j < track.size(); ++j) {
    if (refLags[j] <= 0) continue;
    ++voiced;
    if (!track[j].voiced) continue;
    const double ref = 16000.0 / refLags[j];
    within += std::fabs(track[j].f0Hz - ref) <= 0.1 * ref;
    for (int k = 2; k <= 3; ++k) down += std::fabs(k * track[j].f0Hz - ref) <= 0.1 * ref;
  }
  return {static_cast<double>(within) / voiced, static_cast<double>(down) / voiced};
}

// Bounds below the shares measured with the shipped networks of the widest range (in brackets;
// the default range's track found 0.0, 0.0, 0.0 and 0.06 of these frames: it keeps no contour
// above about 320 Hz).
const raisedVoice kRaised[] = {
    {"sb045", 900, 0.9},    // female raised 9 semitones [0.98]
    {"sb048", 900, 0.9},    // [0.97]
    {"sb047", 1200, 0.85},  // female raised an octave [0.95]
    {"rl046", 1900, 0.85},  // male raised an octave and a fifth [0.95]
    // Female raised 17 semitones (median 640 to 700 Hz, half the frames above 640 Hz), which
    // the final pruning once removed whole [0.92, 0.88]
    {"sb045", 1700, 0.8},
    {"sb048", 1700, 0.8},
};

TEST(RaisedNaturalVoice, TheWidestRangeFindsChildLikeVoicesAtTheirF0) {
  const std::string fda = naturalRecordings();
  if (!std::filesystem::exists(fda)) GTEST_SKIP() << "no natural recordings in " << fda;
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  hxtest::tempDir dir;
  const programSettings widest =
      settingsForF0Range(harmexSettings(), {kSupportedFminHz, kSupportedFmaxHz});
  if (widest.analysis.exact) GTEST_SKIP() << "the exact path searches lags 40 to 280 only";
  for (const raisedVoice& v : kRaised) {
    SCOPED_TRACE(std::string(v.recording) + " raised " + std::to_string(v.cents) + " cents");
    const std::string out = dir.file(v.recording + std::to_string(v.cents));
    const std::string command = "'" + kSource + "/tools/corpus/shift-recording.sh' '" + out +
                                "' '" + fda + "/" + v.recording + ".wav' '" + fda + "/" +
                                v.recording + ".f0ref' " + std::to_string(v.cents);
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<float> x = readRawFloats(out + ".f32");
    for (float& s : x) s *= kSixteenBitFullScale;
    const std::vector<int> ref = readLags(out + ".ref");
    const trackScore wide = scoreTrack(analyseSamples(widest, 128, x, networkSource{}).track, ref);
    EXPECT_GE(wide.dr10, v.bound);
    EXPECT_LE(wide.octaveDown, 0.02);
  }
}

}  // namespace
