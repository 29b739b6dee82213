// The fast arithmetic path gives the same result files, byte for byte, at every thread count
// and with either range of pitch lags:
// the work shared among threads (unit probabilities, mask recomputation, pitch searches) is
// split so that no value depends on how many threads compute it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "generated_signals.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using generated::caseSignal;
using generated::signalKind;
using generated::writeText;

/// A harmonic complex gliding from f0Start to f0End Hz over the given seconds at 16 kHz, in
/// light noise (rms noiseRms, seed), as integer samples.
std::vector<int> glidingComplex(double seconds, double f0Start, double f0End, double amplitude,
                                double noiseRms, std::uint64_t seed) {
  std::vector<double> x(static_cast<size_t>(seconds * 16000), 0.0);
  generated::addComplex(x, 16000, f0Start, f0End, amplitude);
  generated::addNoise(x, noiseRms, seed);
  std::vector<int> samples(x.size());
  for (size_t i = 0; i < x.size(); ++i) samples[i] = static_cast<int>(std::lround(x[i]));
  return samples;
}

/// One contour of several hundred frames, long enough for every search step that is shared
/// among threads.
std::vector<int> longComplex() { return glidingComplex(5.0, 110.0, 180.0, 800.0, 100.0, 4); }

/// The lags of the widest range, both ends.
std::vector<int> wideGlide() { return glidingComplex(2.0, 60.0, 700.0, 500.0, 50.0, 5); }

struct threadCase {
  const char* name;
  int nChan;
  std::function<std::vector<int>()> signal;
  std::vector<std::string> options;  ///< before the arguments
};

const std::vector<std::string> kWideRange = {"--fmin", "50", "--fmax", "800"};

const threadCase kCases[] = {
    {"example-128", 128, [] { return caseSignal(signalKind::example, 16000); }, {}},
    {"example-64", 64, [] { return caseSignal(signalKind::example, 16000); }, {}},
    {"two-complexes-128", 128, [] { return caseSignal(signalKind::twoComplexes, 16000); }, {}},
    {"long-complex-64", 64, longComplex, {}},
    {"wide-range-example-128", 128, [] { return caseSignal(signalKind::example, 16000); },
     kWideRange},
    {"wide-range-glide-64", 64, wideGlide, kWideRange},
};

/// The pitch, mask and track files of harmex on the case's signal with the given thread count.
std::vector<std::string> resultFiles(const threadCase& c, int threads) {
  tempDir tmp;
  const fs::path dir = tmp.path();
  writeText(dir / "in.txt", c.signal());
  std::vector<std::string> args = {
      "HARMEX_EXACT=0", "HARMEX_THREADS=" + std::to_string(threads),
      "HARMEX_NET_DIR=" + (fs::path(HARMEX_SOURCE_DIR) / "net").string(), HARMEX_BIN};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {std::to_string(c.nChan), "in.txt", "out"});
  const programRun r = runProgram(dir, "env", args);
  EXPECT_EQ(r.status, 0) << c.name << ", " << threads << " threads: " << r.err;
  const std::string n = std::to_string(c.nChan);
  return {readWholeFile(dir / ("out." + n + ".pitch.dat")),
          readWholeFile(dir / ("out." + n + ".mask.dat")),
          readWholeFile(dir / ("out." + n + ".track.csv"))};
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
    EXPECT_TRUE(shared[2] == single[2]) << c.name << ": track differs at " << threads;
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
