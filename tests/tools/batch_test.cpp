// tools/harmex-batch on a folder of three recordings, one of them broken: two results, one
// failure line, the same results as harmex run by hand, and a second run that skips what is
// done.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "programs/run_program.h"
#include "resynthesis.h"
#include "support/net_fixture.h"
#include "support/temp_dir.h"
#include "tools/export_fixture.h"

namespace {

std::vector<std::string> linesWith(const std::string& text, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(word) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace

TEST(Batch, BrokenRecordingFailsAloneAndFinishedOnesAreSkipped) {
  hxtest::tempDir dir;
  const std::filesystem::path root(dir.path());
  ASSERT_TRUE(std::filesystem::create_directory(root / "nets"));
  ASSERT_TRUE(hxtest::writeNetworkDirectory((root / "nets").string(), 64));
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", (root / "nets").c_str());

  const std::filesystem::path rec = root / "recordings";
  std::filesystem::create_directory(rec);
  const int n = 4800;  // 0.3 s
  writeWav((rec / "first.wav").string(),
           hxtest::harmonicComplex(120.0, 3000.0, 800.0, 1.0, n, 16000), 16000);
  hxtest::writeTextSignal((rec / "second.txt").string(),
                          hxtest::harmonicComplex(190.0, 3000.0, 800.0, 1.0, n, 16000));
  const std::string wav = readWholeFile(rec / "first.wav");
  std::ofstream(rec / "broken.wav", std::ios::binary) << wav.substr(0, wav.size() / 2);

  const std::string batch = std::string(HARMEX_SOURCE_DIR) + "/tools/harmex-batch";
  const std::vector<std::string> args = {"--harmex", HARMEX_BIN,  "--export", HARMEX_EXPORT_BIN,
                                         "-c",       "64",        "--csv",    "-o",
                                         "out",      "recordings"};
  const programRun first = runProgram(root, batch, args);
  EXPECT_EQ(first.status, 1) << first.err;
  const std::vector<std::string> failures = linesWith(first.out + first.err, "FAILED");
  ASSERT_EQ(failures.size(), 1u) << first.err;
  EXPECT_NE(failures[0].find("broken.wav: "), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("truncated audio file"), std::string::npos) << failures[0];
  EXPECT_NE(first.err.find("2 done, 0 skipped, 1 failed"), std::string::npos) << first.err;
  for (const char* name : {"first.64.pitch.dat", "first.64.mask.dat", "first.csv",
                           "second.64.pitch.dat", "second.64.mask.dat", "second.csv"})
    EXPECT_TRUE(std::filesystem::exists(root / "out" / name)) << name;
  for (const auto& entry : std::filesystem::directory_iterator(root / "out")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("broken", 0) != 0 || name == "broken.log") << name;
    EXPECT_EQ(name.find("partial"), std::string::npos) << name;
  }

  // The batch passed harmex what a user would.
  const programRun byHand = runProgram(root, HARMEX_BIN, {"64", "recordings/first.wav", "hand"});
  ASSERT_EQ(byHand.status, 0) << byHand.err;
  EXPECT_EQ(readWholeFile(root / "out" / "first.64.pitch.dat"),
            readWholeFile(root / "hand.64.pitch.dat"));
  EXPECT_EQ(readWholeFile(root / "out" / "first.64.mask.dat"),
            readWholeFile(root / "hand.64.mask.dat"));

  const programRun again = runProgram(root, batch, args);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("0 done, 2 skipped, 1 failed"), std::string::npos) << again.err;
  EXPECT_EQ(linesWith(again.out + again.err, "FAILED").size(), 1u) << again.err;
}

// A newline in a file name would split its job line in two: such a name is refused before any
// job starts, and no result is written.
TEST(Batch, FileNameWithANewlineIsRefused) {
  hxtest::tempDir dir;
  const std::filesystem::path root(dir.path());
  std::filesystem::create_directory(root / "recordings");
  hxtest::writeTextSignal((root / "recordings" / "two\nlines.txt").string(),
                          std::vector<float>(1600, 1000.0f));
  const std::string batch = std::string(HARMEX_SOURCE_DIR) + "/tools/harmex-batch";
  const programRun r =
      runProgram(root, batch, {"--harmex", HARMEX_BIN, "-c", "64", "-o", "out", "recordings"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "harmex-batch: newline in file name 'recordings/two\\nlines.txt'\n");
  EXPECT_TRUE(std::filesystem::is_empty(root / "out"));
}
