// What a user can rely on when a run is ended early or meets a full disk, run on the built
// programs: a signal removes the run's temporaries and ends it with the signal's status, a
// closed standard output loses no results, a run killed between the renames of its files or
// two runs writing one base at once leave a set that readers refuse naming both files, a full
// disk keeps the earlier file and gives one line, and the longest names the folder allows
// work, also through harmex-batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programs/run_program.h"
#include "support/child_process.h"
#include "support/net_fixture.h"
#include "support/scarce_space.h"
#include "tools/batch_fixture.h"
#include "tools/export_fixture.h"

namespace {

namespace fs = std::filesystem;

// Converts seconds to samples as well as setting the pitch of the test signals: 0.5 s gives 8000
// samples.
constexpr int kRate = 16000;
const std::vector<std::string> kOneThread = {"HARMEX_THREADS=1"};

/// Lines of standard error other than the reader's "processing N samples..." line.
long linesBesidesProgress(const std::string& err) {
  std::istringstream lines(err);
  long count = 0;
  // rfind with position 0 matches only at the start of the line, so this is a prefix test, and the
  // comparison adds 1 or 0. An empty line counts too, so a stray blank line breaks the checks for
  // exactly one line.
  for (std::string line; std::getline(lines, line);) count += line.rfind("processing ", 0) != 0;
  return count;
}

/// A harmex run of fixture networks on harmonic complexes, in a fresh folder.
class RunEndedEarly : public ::testing::Test {
 protected:
  // The networks are written for 64 channels, which is why the runs below pass "64". The two
  // signals have equal length but different F0, so that a set mixed from both holds files of two
  // different runs.
  void SetUp() override {
    ASSERT_TRUE(hxtest::writeNetworksWithShippedTrack(dir / "net", 64));
    writeSignal("short.txt", 150.0, 0.5);
    writeSignal("other.txt", 210.0, 0.5);
  }
  void writeSignal(const std::string& name, double f0, double seconds) {
    hxtest::writeTextSignal(
        dir.file(name),
        hxtest::harmonicComplex(f0, 3000.0, 800.0, 1.0, static_cast<int>(seconds * kRate), kRate));
  }
  // Names are relative to the test's folder, which is also passed to every child. The run record
  // belongs to the set: readers are expected to refuse pitch and mask files that disagree with it.
  std::vector<std::string> resultFiles(const std::string& base) const {
    return {base + ".64.pitch.dat", base + ".64.mask.dat", base + ".64.run"};
  }
  // Each file's name goes in front of its bytes, so two snapshots are equal only if every file
  // holds the same bytes under the same name.
  std::string contents(const std::vector<std::string>& names) const {
    std::string all;
    for (const std::string& n : names) all += n + ":" + readWholeFile(dir / n) + "\n";
    return all;
  }
  /// harmex-export contours of base: its status and what it said.
  programRun exportContours(const std::string& base) const {
    return runProgram(dir.path(), HARMEX_EXPORT_BIN, {"contours", "-o", "c.csv", base});
  }
  // googletest builds a new fixture object for each test, so no test sees files left by another.
  tempDir dir;
};

TEST_F(RunEndedEarly, SignalRemovesTemporariesAndEndsWithItsStatus) {
  // Twelve seconds is 192000 samples against 8000 in short.txt, to keep the run busy long enough
  // for the signal to reach it.
  writeSignal("long.txt", 150.0, 12.0);
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "short.txt", "R"}).status, 0);
  const std::string earlier = contents(resultFiles("R"));
  struct signalCase {
    const char* program;
    std::vector<std::string> args;
    int sig;
  };
  // The harmex cases aim at R, which already has a finished set, so an interrupted run must leave
  // that set as it was. The last case writes other names and must not touch R either.
  const signalCase cases[] = {
      {HARMEX_BIN, {"64", "long.txt", "R"}, SIGINT},
      {HARMEX_BIN, {"64", "long.txt", "R", "cc", "ce"}, SIGTERM},
      {HARMEX_BIN, {"64", "long.txt", "R"}, SIGHUP},
      {ITERATIVE_BIN, {"64", "long.txt", "ic", "ie"}, SIGTERM},
  };
  for (const signalCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + strsignal(c.sig));
    hxtest::childProcess run(dir.path(), c.program, c.args, {kOneThread});
    // Signalling before a temporary exists would leave nothing to remove, and the check for
    // leftovers would pass without testing anything.
    ASSERT_TRUE(run.waitFor([&] { return !hxtest::temporariesIn(dir.path()).empty(); }, 60.0));
    kill(run.pid(), c.sig);
    const int status = run.wait();
    // WIFSIGNALED holds only if the signal itself ended the process. A handler that cleaned up and
    // then called exit would fail here, whatever status it chose.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << run.output();
    EXPECT_TRUE(hxtest::temporariesIn(dir.path()).empty());
    EXPECT_EQ(contents(resultFiles("R")), earlier);
  }
}

TEST_F(RunEndedEarly, ClosedStandardOutputLosesNoResults) {
  struct closedCase {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  const closedCase cases[] = {
      {HARMEX_BIN, {"64", "short.txt", "P"}, {"P.64.pitch.dat", "P.64.mask.dat"}},
      {ITERATIVE_BIN, {"64", "short.txt", "c", "e"}, {"c.64.dat", "test.txt", "test1.txt"}},
  };
  for (const closedCase& c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_EQ(runProgram(dir.path(), c.program, c.args).status, 0);
    const std::string expected = contents(c.files);
    // The first run's files serve as the expected bytes and are then removed, so that the
    // comparison below can't be met by leftovers.
    for (const std::string& f : c.files) fs::remove(dir / f);
    hxtest::childProcess run(dir.path(), c.program, c.args, {{}, true});
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.output();
    EXPECT_EQ(contents(c.files), expected);
    EXPECT_TRUE(hxtest::temporariesIn(dir.path()).empty());
  }
}

TEST_F(RunEndedEarly, KillBetweenRenamesLeavesASetReadersRefuseNamingBothFiles) {
  struct killCase {
    int renamesDone;  ///< record first, then the pitch file, then the mask file
    std::string named, alsoNamed;
  };
  // After one rename the record is from other.txt while pitch and mask are still from short.txt,
  // so the pitch file is named first. After two, record and pitch agree and the mask file is the
  // odd one out.
  const killCase cases[] = {
      {1, "R.64.pitch.dat", "R.64.mask.dat"},
      {2, "R.64.mask.dat", "R.64.pitch.dat"},
  };
  for (const killCase& c : cases) {
    SCOPED_TRACE(c.renamesDone);
    // Puts back a whole set from short.txt, since the previous case left R mixed.
    ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "short.txt", "R"}).status, 0);
    hxtest::childOptions faulty;
    faulty.preload = hxtest::renameFaultLibrary();
    faulty.env = {"HX_RENAME_KILL=" + std::to_string(c.renamesDone)};
    hxtest::childProcess run(dir.path(), HARMEX_BIN, {"64", "other.txt", "R"}, faulty);
    const int status = run.wait();
    // SIGKILL can't be caught, so the program has no chance to finish or undo its renames.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << run.output();
    const programRun read = exportContours("R");
    EXPECT_EQ(read.status, 255);
    EXPECT_EQ(read.err.rfind(c.named + ": ", 0), 0u) << read.err;
    EXPECT_NE(read.err.find(c.alsoNamed), std::string::npos) << read.err;
    EXPECT_EQ(linesBesidesProgress(read.err), 1) << read.err;
    // Holds only while no export has succeeded in this folder, so the successful one has to stay
    // after the loop.
    EXPECT_FALSE(fs::exists(dir / "c.csv"));
  }
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "other.txt", "R"}).status, 0);
  EXPECT_EQ(exportContours("R").status, 0) << "a whole new set reads again";
}

TEST_F(RunEndedEarly, TwoRunsWritingOneBaseAtOnceLeaveASetReadersRefuse) {
  hxtest::childOptions paused;
  paused.preload = hxtest::renameFaultLibrary();
  paused.env = {"HX_RENAME_STOP=1"};  // after its record is in place
  hxtest::childProcess first(dir.path(), HARMEX_BIN, {"64", "short.txt", "R"}, paused);
  // The second run may start only once the first has stopped. It then replaces the whole set, and
  // the first, when continued, renames its own pitch and mask files over it: the record is from
  // other.txt, the other two from short.txt.
  ASSERT_TRUE(first.waitUntilStopped()) << first.output();
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "other.txt", "R"}).status, 0);
  kill(first.pid(), SIGCONT);
  const int status = first.wait();
  // The resumed writer ends normally; the mixture shows only when the set is read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.output();
  const programRun read = exportContours("R");
  EXPECT_EQ(read.status, 255);
  EXPECT_EQ(read.err.rfind("R.64.pitch.dat: ", 0), 0u) << read.err;
  EXPECT_NE(read.err.find("R.64.mask.dat"), std::string::npos) << read.err;
}

TEST_F(RunEndedEarly, FullDiskKeepsTheEarlierFileAndGivesOneLine) {
  // The long signal has six times the samples of short.txt, so the later runs need more room than
  // the files they would replace. L and Short lie outside S, so the exports' inputs are complete
  // before space runs out.
  writeSignal("long.txt", 150.0, 3.0);
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "long.txt", "L"}).status, 0);
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "short.txt", "Short"}).status, 0);
  fs::create_directory(dir / "S");
  hxtest::scarceSpace space(dir / "S");
  struct fullCase {
    const char* program;
    std::vector<std::string> earlierArgs;  ///< the run that wrote the files kept in S
    std::vector<std::string> args;
    std::vector<std::string> kept;
  };
  const fullCase cases[] = {
      {HARMEX_EXPORT_BIN,
       {"resynth", "-i", "short.txt", "-o", "S/res.wav", "Short"},
       {"resynth", "-i", "long.txt", "-o", "S/res.wav", "L"},
       {"S/res.wav"}},
      {HARMEX_EXPORT_BIN,
       {"picture", "-i", "short.txt", "-o", "S/p.png", "Short"},
       {"picture", "-i", "long.txt", "-o", "S/p.png", "L"},
       {"S/p.png"}},
      {HARMEX_BIN,
       {"64", "short.txt", "S/L"},
       {"64", "long.txt", "S/L"},
       {"S/L.64.pitch.dat", "S/L.64.mask.dat", "S/L.64.run"}},
  };
  std::vector<std::string> earlier;
  // All earlier files must be written before the space is used up, and their snapshots are kept in
  // case order for the second loop.
  for (const fullCase& c : cases) {
    const programRun first = runProgram(dir.path(), c.program, c.earlierArgs);
    ASSERT_EQ(first.status, 0) << first.err;
    earlier.push_back(contents(c.kept));
  }
  ASSERT_TRUE(space.exhaust(1024));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const fullCase& c = cases[k];
    SCOPED_TRACE(c.args[0]);
    const programRun r = runProgram(dir.path(), c.program, c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(space.reason()), std::string::npos) << r.err;
    EXPECT_EQ(linesBesidesProgress(r.err), 1) << r.err;
    // Byte equality rules out a truncated or partly overwritten file as well as a missing one.
    EXPECT_EQ(contents(c.kept), earlier[k]);
    EXPECT_TRUE(hxtest::temporariesIn(dir / "S").empty());
  }
}

TEST_F(RunEndedEarly, LongestNamesTheFolderAllowsWork) {
  // A pitch file name of 250 bytes, and a 226-character recording name through the batch.
  const std::string base(250 - std::string(".64.pitch.dat").size(), 'b');
  // The base has 237 characters and ".64.pitch.dat" adds 13. With the usual limit of 255 bytes for
  // a name, a temporary's name has only five bytes to spare beyond the final one.
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"64", "short.txt", base}).status, 0);
  EXPECT_TRUE(fs::exists(dir / (base + ".64.pitch.dat")));
  const std::string csv(250 - 4, 'c');
  const programRun table =
      runProgram(dir.path(), HARMEX_EXPORT_BIN, {"contours", "-o", csv + ".csv", base});
  EXPECT_EQ(table.status, 0) << table.err;

  fs::create_directory(dir / "recordings");
  // 222 characters plus ".txt" make 226. The batch derives longer names from the stem:
  // ".64.mask.dat" brings it to 234.
  const std::string name(226 - 4, 'r');
  fs::copy_file(dir / "short.txt", dir / "recordings" / (name + ".txt"));
  const std::string batch = std::string(HARMEX_SOURCE_DIR) + "/tools/harmex-batch";
  const programRun r = runProgram(dir.path(), batch,
                                  {"--harmex", HARMEX_BIN, "--export", HARMEX_EXPORT_BIN, "-c",
                                   "64", "--csv", "--no-progress", "-o", "out", "recordings"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out" / (name + ".64.mask.dat")));
  EXPECT_TRUE(fs::exists(dir / "out" / (name + ".csv")));
}

}  // namespace
