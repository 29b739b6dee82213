// The programs of the build tree run from a folder of the user's, without net/ there and
// without HARMEX_NET_DIR: each finds the networks and the track weights of its source tree.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "programs/run_program.h"

namespace {

TEST(AnyFolder, EveryProgramFindsItsNetworksFromAnotherFolder) {
  tempDir dir;
  {
    std::ofstream in(dir / "in.txt");
    for (int i = 0; i < 8000; ++i) in << 3000.0 * std::cos(2.0 * M_PI * 160.0 * i / 16000) << "\n";
  }
  const hxtest::scopedEnv noNetDir("HARMEX_NET_DIR", nullptr);
  struct run {
    const char* program;
    std::vector<std::string> args;
    const char* writes;
  };
  // In order: the export commands read harmex's result files.
  const run runs[] = {
      {HARMEX_BIN, {"128", "in.txt", "out"}, "out.128.pitch.dat"},
      {HARMEX_EXPORT_BIN, {"track", "-o", "track.csv", "out"}, "track.csv"},
      {HARMEX_EXPORT_BIN, {"picture", "-i", "in.txt", "-o", "p.png", "out"}, "p.png"},
      {HARMEX_F0_BIN, {"in.txt"}, "in.f0.csv"},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(std::string(r.program) + " " + r.args[0]);
    const programRun done = runProgram(dir.path(), r.program, r.args);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(std::filesystem::exists(dir / r.writes));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "net"));
}

}  // namespace
