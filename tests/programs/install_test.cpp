// Installed programs find their networks from any working directory, whatever the prefix.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "run_program.h"

namespace {

TEST(Install, InstalledHarmexRunsFromAnotherDirectoryWithItsInstalledNetworks) {
  tempDir prefix;
  tempDir work;
  const std::string install = "cmake --install " + shellQuote(HARMEX_BUILD_DIR) + " --prefix " +
                              shellQuote(prefix.path()) + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(prefix / "share/harmex/net/su.dat"));
  {
    std::ofstream in(work / "in.txt");
    for (int i = 0; i < 4000; ++i) in << 1000.0 * std::cos(2.0 * M_PI * 160.0 * i / 16000) << "\n";
  }
  // Only the installed networks: no directory named by the environment.
  const hxtest::scopedEnv noNetDir("HARMEX_NET_DIR", nullptr);
  const programRun r =
      runProgram(work.path(), (prefix / "bin/harmex").string(), {"128", "in.txt", "out"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(work / "out.128.pitch.dat"));
  // harmex-f0 is installed beside it and reads the installed networks and track weights.
  const programRun f0 = runProgram(work.path(), (prefix / "bin/harmex-f0").string(), {"in.txt"});
  EXPECT_EQ(f0.status, 0) << f0.err;
  EXPECT_TRUE(std::filesystem::exists(work / "in.f0.csv"));
}

}  // namespace
