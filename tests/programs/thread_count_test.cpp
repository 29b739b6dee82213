// The fast arithmetic path gives the same result files, byte for byte, at every thread count:
// the work shared among threads (unit probabilities, mask recomputation, pitch searches) is
// split so that no value depends on how many threads compute it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generated_signals.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using generated::caseSignal;
using generated::signalKind;
using generated::writeText;

struct threadCase {
  const char* name;
  int nChan;
  signalKind signal;
};

const threadCase kCases[] = {
    {"example-128", 128, signalKind::example},
    {"example-64", 64, signalKind::example},
    {"two-complexes-128", 128, signalKind::twoComplexes},
};

/// The pitch and mask files of harmex on the case's signal with the given thread count.
std::vector<std::string> resultFiles(const threadCase& c, int threads) {
  tempDir tmp;
  const fs::path dir = tmp.path();
  writeText(dir / "in.txt", caseSignal(c.signal, 16000));
  const programRun r =
      runProgram(dir, "env",
                 {"HARMEX_EXACT=0", "HARMEX_THREADS=" + std::to_string(threads),
                  "HARMEX_NET_DIR=" + (fs::path(HARMEX_SOURCE_DIR) / "net").string(), HARMEX_BIN,
                  std::to_string(c.nChan), "in.txt", "out"});
  EXPECT_EQ(r.status, 0) << c.name << ", " << threads << " threads: " << r.err;
  const std::string n = std::to_string(c.nChan);
  return {readWholeFile(dir / ("out." + n + ".pitch.dat")),
          readWholeFile(dir / ("out." + n + ".mask.dat"))};
}

class ThreadCounts : public ::testing::TestWithParam<threadCase> {};

TEST_P(ThreadCounts, FastPathFilesEqualTheSingleThreadedRun) {
  const threadCase& c = GetParam();
  const std::vector<std::string> single = resultFiles(c, 1);
  ASSERT_FALSE(single[0].empty()) << c.name << ": no pitch file";
  ASSERT_FALSE(single[1].empty()) << c.name << ": no mask file";
  for (int threads : {2, 5}) {
    const std::vector<std::string> shared = resultFiles(c, threads);
    EXPECT_TRUE(shared[0] == single[0]) << c.name << ": pitch file differs at " << threads;
    EXPECT_TRUE(shared[1] == single[1]) << c.name << ": mask file differs at " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ThreadCounts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<threadCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
