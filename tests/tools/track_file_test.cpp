// The track file harmex writes beside its results: harmex-export track --table f0 gives it as
// it stands (within a range when asked), falls back to the selector over the result files,
// saying so, where a result has none, and the table's reader refuses rows of another form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "estimation/f0_track.h"
#include "programs/run_program.h"

namespace {

const std::string kExample = HARMEX_SOURCE_DIR "/examples/mixture.txt";

/// The F0 column of a track table, row by row.
std::vector<std::string> f0Column(const std::string& table) {
  std::vector<std::string> f0;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t a = line.find(',');
    f0.push_back(line.substr(a + 1, line.find(',', a + 1) - a - 1));
  }
  return f0;
}

}  // namespace

TEST(TrackFile, ExportGivesHarmexsTrackFileAndFallsBackToTheSelectorWithANote) {
  tempDir dir;
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"128", kExample, "out"}).status, 0);
  const std::string written =
      readWholeFile(std::filesystem::path(dir.path()) / "out.128.track.csv");
  const programRun fromFile =
      runProgram(dir.path(), HARMEX_EXPORT_BIN, {"track", "--table", "f0", "out"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, written);
  EXPECT_EQ(fromFile.err, "");

  // Results of an earlier harmex, without the track file: the selector over the result files
  // and the signal, which picks the same F0 but for the frames the analysis grew at the ends of
  // voiced runs, unvoiced there next to a voiced one (the confidence is the selector's own).
  std::filesystem::remove(std::filesystem::path(dir.path()) / "out.128.track.csv");
  const programRun fallback =
      runProgram(dir.path(), HARMEX_EXPORT_BIN, {"track", "--table", "f0", "-i", kExample, "out"});
  ASSERT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_NE(fallback.err.find("out.128.track.csv not found"), std::string::npos) << fallback.err;
  const std::vector<std::string> chosen = f0Column(fallback.out), file = f0Column(written);
  ASSERT_EQ(chosen.size(), file.size());
  int grown = 0;
  for (size_t j = 0; j < file.size(); ++j) {
    if (chosen[j] == file[j]) continue;
    const bool nextToVoiced =
        (j > 0 && chosen[j - 1] != "0.000") || (j + 1 < chosen.size() && chosen[j + 1] != "0.000");
    EXPECT_TRUE(chosen[j] == "0.000" && nextToVoiced) << "frame " << j;
    ++grown;
  }
  EXPECT_GT(grown, 0);
  EXPECT_NE(fallback.out, written);
}

TEST(TrackFile, ReaderRefusesRowsOfAnotherFormWithTheLine) {
  tempDir dir;
  const std::string header = "time_s,f0_hz,voiced,confidence\n";
  const struct {
    const char* name;
    std::string text;
    const char* said;
  } cases[] = {
      {"header", "time_s,f0_hz,contour\n0.01,0.000,0,0.1000\n", "line 1: not the header"},
      {"voiced without F0", header + "0.01,0.000,1,0.1000\n", "line 2: not a row"},
      {"F0 where unvoiced", header + "0.01,120.000,0,0.1000\n", "line 2: not a row"},
      {"confidence above 1", header + "0.01,120.000,1,1.5000\n", "line 2: not a row"},
      {"another frame's time", header + "0.01,0.000,0,0.1000\n0.05,0.000,0,0.1000\n",
       "line 3: not a row"},
      {"cut short", header + "0.01,0.000,0,0.1000\n", "ends after 1 rows: the result has 2"},
      {"trailing text", header + "0.01,0.000,0,0.1000x\n", "line 2: not a row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("t.csv");
    std::ofstream(path) << c.text;
    try {
      readF0Table(path, 2);
      ADD_FAILURE() << "accepted";
    } catch (const harmexError& e) {
      EXPECT_NE(std::string(e.what()).find(path + ": " + c.said), std::string::npos) << e.what();
    }
  }
  std::ofstream(dir.file("good.csv")) << header << "0.01,0.000,0,0.0500\n0.02,200.000,1,0.9000\n";
  const f0Track t = readF0Table(dir.file("good.csv"), 2);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].voiced);
  EXPECT_TRUE(t[1].voiced);
  EXPECT_EQ(t[1].f0Hz, 200.0);
  EXPECT_EQ(t[1].confidence, 0.9);
}
