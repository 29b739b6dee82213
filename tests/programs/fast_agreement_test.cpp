// The fast arithmetic path (the default) finds the pitch of the exact path (HARMEX_EXACT=1):
// on each input of the table, at least 99 % of the voiced frames of either run carry the same
// lag in the other run's contours. Measured with the single-precision network arithmetic of
// the fast path: 100 % on every case of the table (and on 10 s of the bundled example
// repeated, at 64 and 128 channels).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generated_signals.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using generated::caseSignal;
using generated::signalKind;

struct agreementCase {
  const char* name;
  int nChan;
  signalKind signal;
};

const agreementCase kCases[] = {
    {"two complexes, 64 channels", 64, signalKind::twoComplexes},
    {"two complexes, 128 channels", 128, signalKind::twoComplexes},
    {"complex in noise, 128 channels", 128, signalKind::complexInNoise},
    {"bundled example, 64 channels", 64, signalKind::example},
    {"bundled example, 128 channels", 128, signalKind::example},
};

/// How many contours hold each (frame, lag) pair of a pitch file.
std::map<std::pair<int, int>, int> voicedPairs(const std::string& text) {
  std::istringstream in(text);
  int numContour = 0, numFrame = 0;
  in >> numContour >> numFrame;
  std::map<std::pair<int, int>, int> pairs;
  for (int c = 0; c < numContour; ++c) {
    for (int j = 0; j < numFrame; ++j) {
      int lag = 0;
      in >> lag;
      if (lag > 0) ++pairs[{j, lag}];
    }
  }
  return pairs;
}

int total(const std::map<std::pair<int, int>, int>& pairs) {
  int n = 0;
  for (const auto& p : pairs) n += p.second;
  return n;
}

int shared(const std::map<std::pair<int, int>, int>& a,
           const std::map<std::pair<int, int>, int>& b) {
  int n = 0;
  for (const auto& [key, count] : a) {
    const auto it = b.find(key);
    if (it != b.end()) n += std::min(count, it->second);
  }
  return n;
}

std::string pitchOf(const fs::path& dir, const agreementCase& c, const char* exact) {
  const std::string n = std::to_string(c.nChan);
  const programRun r =
      runProgram(dir, "env",
                 {std::string("HARMEX_EXACT=") + exact, "HARMEX_NET_DIR=" HARMEX_SOURCE_DIR "/net",
                  HARMEX_BIN, n, "in.txt", std::string("out") + exact});
  EXPECT_EQ(r.status, 0) << r.err;
  return readWholeFile(dir / (std::string("out") + exact + "." + n + ".pitch.dat"));
}

TEST(FastPathAgreement, SameLagOnAtLeast99PercentOfVoicedFrames) {
  for (const agreementCase& c : kCases) {
    SCOPED_TRACE(c.name);
    tempDir dir;
    generated::writeText(dir / "in.txt", caseSignal(c.signal, 16000));
    const auto exact = voicedPairs(pitchOf(dir.path(), c, "1"));
    const auto fast = voicedPairs(pitchOf(dir.path(), c, "0"));
    const int common = shared(exact, fast);
    ASSERT_GT(total(exact), 50) << "the case has voiced frames";
    EXPECT_GE(100 * common, 99 * total(exact)) << common << " of " << total(exact);
    EXPECT_GE(100 * common, 99 * total(fast)) << common << " of " << total(fast);
  }
}

}  // namespace
