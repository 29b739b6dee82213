// Command lines of both programs: argument counts, usage messages, channel counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The usage field holds the complete standard output in the first test, but only a part of the
// error message in the second.
struct usageCase {
  const char* program;
  std::vector<std::string> args;
  const char* usage;
};

// Both texts are compared with the whole of standard output, so every letter, space and line end
// has to match what the program prints.
const char* const kHarmexUsage = "Usage: harmex nChan input out outCorr outEvCorr idealPitch\n";
const char* const kIterativeUsage = "Ussage: iterative nChan input outCorr outEvCorr pitchFile\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  // One argument more than the six that the usage line names.
  const std::vector<std::string> seven = {"128", "in", "out", "c", "e", "ideal", "extra"};
  const usageCase cases[] = {
      {HARMEX_BIN, {}, kHarmexUsage},
      {HARMEX_BIN, {"128"}, kHarmexUsage},
      {HARMEX_BIN, {"128", "in"}, kHarmexUsage},
      {HARMEX_BIN, seven, kHarmexUsage},
      {ITERATIVE_BIN, {}, kIterativeUsage},
      {ITERATIVE_BIN, {"64", "in", "c"}, kIterativeUsage},
      {ITERATIVE_BIN, {"64", "in", "c", "e", "pitchFile"}, kIterativeUsage},
  };
  for (const auto& c : cases) {
    tempDir dir;
    const programRun r = runProgram(dir.path(), c.program, c.args);
    SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.args.size()) + " args");
    // Status 2 is for a wrong number of arguments; the refusals further down end with 255.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.usage);
    EXPECT_EQ(r.err, "Run '" + std::filesystem::path(c.program).filename().string() +
                         " --help' for the full help.\n");
    EXPECT_TRUE(directoryIsEmpty(dir.path()));
  }
}

TEST(CommandLine, UnsupportedChannelCountIsRefusedBeforeAnythingIsBuilt) {
  // The values sit at the edges: 0 and 129 are just outside 1 to 128. 32 lies inside iterative's
  // range, but harmex still refuses it.
  const usageCase cases[] = {
      {HARMEX_BIN, {"32", "in", "out"}, "64 or 128"},
      {HARMEX_BIN, {"abc", "in", "out"}, "64 or 128"},
      {HARMEX_BIN, {"129", "in", "out"}, "64 or 128"},
      {ITERATIVE_BIN, {"0", "in", "c", "e"}, "1 to 128"},
      {ITERATIVE_BIN, {"129", "in", "c", "e"}, "1 to 128"},
      {ITERATIVE_BIN, {"x", "in", "c", "e"}, "1 to 128"},
  };
  for (const auto& c : cases) {
    tempDir dir;
    const programRun r = runProgram(dir.path(), c.program, c.args);
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("'" + c.args[0] + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
    // The first line end is also the last character, so there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line expected: " << r.err;
    EXPECT_TRUE(directoryIsEmpty(dir.path()));
  }
}

TEST(CommandLine, MissingInputReportsTheFileWithStatus255) {
  tempDir dir;
  // 16 is a count iterative accepts, so the run gets past that check and fails on the missing
  // file.
  const programRun r = runProgram(dir.path(), ITERATIVE_BIN, {"16", "missing.txt", "c", "e"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Can not open input file missing.txt.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "c.16.dat"));
}

}  // namespace
