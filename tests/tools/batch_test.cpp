// tools/harmex-batch: a folder of three recordings, one of them broken, gives two results,
// one failure line, the same results as harmex run by hand, and a second run skips what is
// done; the folder scan, the memory plan and the programs found from a source tree.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "periphery/resynthesis.h"
#include "programs/run_program.h"
#include "support/net_fixture.h"
#include "support/temp_dir.h"
#include "tools/batch_fixture.h"
#include "tools/export_fixture.h"

namespace {

std::vector<std::string> linesWith(const std::string& text, const std::string& word) {
  // A line counts once however often the word occurs in it, so the size of the result is a number
  // of lines, not of matches.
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
  ASSERT_TRUE(hxtest::writeNetworksWithShippedTrack(root / "nets", 64));
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", (root / "nets").c_str());

  const std::filesystem::path rec = root / "recordings";
  std::filesystem::create_directory(rec);
  hxtest::writeBatchRecordings(rec);

  const std::string batch = std::string(HARMEX_SOURCE_DIR) + "/tools/harmex-batch";
  // The same arguments serve both runs below; the relative names out and recordings refer to root,
  // where the batch is run.
  const std::vector<std::string> args = {"--harmex", HARMEX_BIN,  "--export", HARMEX_EXPORT_BIN,
                                         "-c",       "64",        "--csv",    "-o",
                                         "out",      "recordings"};
  const programRun first = runProgram(root, batch, args);
  EXPECT_EQ(first.status, 1) << first.err;
  // Both streams are searched together, so the failure must be reported exactly once over the two
  // of them, whichever carries it.
  const std::vector<std::string> failures = linesWith(first.out + first.err, "FAILED");
  // An ASSERT, because the next checks read failures[0].
  ASSERT_EQ(failures.size(), 1u) << first.err;
  EXPECT_NE(failures[0].find("broken.wav: "), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("truncated audio file"), std::string::npos) << failures[0];
  EXPECT_NE(first.err.find("2 done, 0 skipped, 1 failed"), std::string::npos) << first.err;
  for (const char* name :
       {"first.64.pitch.dat", "first.64.mask.dat", "first.csv", "first.f0.csv",
        "second.64.pitch.dat", "second.64.mask.dat", "second.csv", "second.f0.csv"})
    EXPECT_TRUE(std::filesystem::exists(root / "out" / name)) << name;
  // The log of a finished recording must not mention a .tmp name, since a reader would find no
  // such file beside the results.
  EXPECT_EQ(readWholeFile(root / "out" / "first.log").find(".tmp"), std::string::npos)
      << readWholeFile(root / "out" / "first.log");
  // One summary row per recording, the failed one without figures.
  const std::string summary = readWholeFile(root / "out" / "summary.csv");
  // Searching backwards from position 0 can match at the start alone, so a result of 0 means that
  // the summary begins with this header.
  EXPECT_EQ(summary.rfind("file,duration_s,voiced_share,f0_median_hz,f0_p5_hz,f0_p95_hz,"
                          "contours,status,seconds\n",
                          0),
            0u)
      << summary;
  EXPECT_EQ(linesWith(summary, ",done,").size(), 2u) << summary;
  // The six columns from duration_s to contours are empty for a failed recording, which puts seven
  // commas between its name and its status.
  EXPECT_EQ(linesWith(summary, (rec / "broken.wav").string() + ",,,,,,,failed,").size(), 1u)
      << summary;
  EXPECT_EQ(linesWith(summary, (rec / "first.wav").string() + ",0.300,").size(), 1u) << summary;
  // The broken recording may leave its log and nothing else, and no name may contain "partial", so
  // whatever lies in the folder under a result's name is a finished result.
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

  // Same arguments and same folder: the two finished recordings are skipped, while the failed one
  // is tried again, fails again and keeps the status at 1.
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
  // Status 2 tells a refused batch from one in which recordings failed, which ends with 1.
  EXPECT_EQ(r.status, 2);
  // The message shows the newline as a backslash and an n, so that the report itself stays on one
  // line.
  EXPECT_EQ(r.err, "harmex-batch: newline in file name 'recordings/two\\nlines.txt'\n");
  // is_empty throws when the path does not exist, so this also requires that the output folder was
  // created before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(root / "out"));
}

namespace {

const std::string kBatch = std::string(HARMEX_SOURCE_DIR) + "/tools/harmex-batch";

/// The extensions libsndfile names for the formats it reads, lower case, without the
/// header-less ones (raw, VOX) that need a sample format given.
std::set<std::string> libsndfileExtensions() {
  std::set<std::string> found;
  // Both lists are read the same way: one command gives the number of entries, the other fills in
  // one entry at a time. A null file handle is allowed because these commands ask about the
  // library, not about an open file.
  const auto add = [&](int countCommand, int getCommand) {
    int count = 0;
    sf_command(nullptr, countCommand, &count, sizeof count);
    for (int k = 0; k < count; ++k) {
      SF_FORMAT_INFO info;
      // The format field carries the entry's index into the call; the library overwrites it with
      // the format code and fills in the extension.
      info.format = k;
      sf_command(nullptr, getCommand, &info, sizeof info);
      if (info.extension != nullptr) found.insert(info.extension);
    }
  };
  // The two lists overlap, and the set keeps each extension once.
  add(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR);
  add(SFC_GET_SIMPLE_FORMAT_COUNT, SFC_GET_SIMPLE_FORMAT);
  found.erase("raw");
  found.erase("vox");
  return found;
}

// As a set, the lines compare without regard to their order, and repeated lines count once.
std::set<std::string> linesOf(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.insert(line);
  return lines;
}

/// "needs about N MB" in a planning message, N; -1 when there is none.
int neededMegabytes(const std::string& text) {
  const std::string key = "needs about ";
  const size_t at = text.find(key);
  // atoi stops at the first character that is not a digit, so "needs about 350 MB" gives 350.
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

}  // namespace

TEST(Batch, FolderScanTakesEveryFormatLibsndfileReadsAndText) {
  hxtest::tempDir dir;
  const std::filesystem::path rec = std::filesystem::path(dir.path()) / "recordings";
  std::filesystem::create_directories(rec / "deeper");
  std::set<std::string> expected;
  for (const std::string& ext : libsndfileExtensions()) {
    // The extension is part of the stem as well, as in wav-take.wav, so no two of these files
    // share a stem and none is dropped as the text twin of another.
    const std::filesystem::path f = rec / (ext + "-take." + ext);
    // The file is empty, so the scan has just the name to judge it by.
    std::ofstream(f) << "";
    expected.insert(f.string());
  }
  // These add a subfolder, an extension in capitals and two common audio extensions to the
  // library's own list.
  for (const char* name : {"deeper/speech.txt", "LOUD.WAV", "song.mp3", "tape.aif"}) {
    std::ofstream(rec / name) << "";
    expected.insert((rec / name).string());
  }
  // Names that the scan must pass over: a result of harmex, a table and a file without an
  // extension. They are not put into expected, so listing one breaks the equality below.
  for (const char* name : {"run.128.pitch.dat", "notes.csv", "README"})
    std::ofstream(rec / name) << "";
  const programRun r = runProgram(
      dir.path(), kBatch,
      {"--harmex", HARMEX_BIN, "--export", HARMEX_EXPORT_BIN, "-n", "-o", "out", "recordings"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesOf(r.out), expected) << r.out;
  // A dry run must not even create the output folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "out"));
}

// Jobs are capped by the memory that the longest recording needs: its length times the
// figure per second of audio that the help states, for the channel count.
TEST(Batch, JobsAreCappedByTheMemoryTheLongestRecordingNeeds) {
  hxtest::tempDir dir;
  const std::filesystem::path root(dir.path());
  std::filesystem::create_directory(root / "recordings");
  // 48000 samples at 16000 Hz make 3 s, against 1 s for each text file, so long.wav decides the
  // memory per job. With five recordings and -j 5, neither number hides a cap that comes from
  // memory.
  writeWav((root / "recordings" / "long.wav").string(), std::vector<float>(3 * 16000, 0.0f), 16000);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    hxtest::writeTextSignal((root / "recordings" / name).string(), std::vector<float>(16000, 0.0f));
  const auto plan = [&](const std::string& channels, const std::string& memory) {
    return runProgram(root, kBatch,
                      {"--harmex", HARMEX_BIN, "--export", HARMEX_EXPORT_BIN, "-n", "-j", "5", "-c",
                       channels, "-m", memory, "recordings"});
  };
  // 1 MB is less than a single job needs, which makes the batch fall back to one job and state its
  // estimate; the cases below are built from that figure.
  const programRun tight = plan("128", "1");
  ASSERT_EQ(tight.status, 0) << tight.err;
  EXPECT_NE(tight.err.find("one job at a time"), std::string::npos) << tight.err;
  EXPECT_NE(tight.err.find("long.wav (3 s)"), std::string::npos) << tight.err;
  const int need128 = neededMegabytes(tight.err);
  const int need64 = neededMegabytes(plan("64", "1").err);

  const programRun help = runProgram(root, kBatch, {"--help"});
  const std::string key = "at 64 channels and ";
  const size_t at = help.out.find(key);
  ASSERT_NE(at, std::string::npos) << help.out;
  // The help gives the 64-channel figure first and the 128-channel one after this key, where atoi
  // picks it up.
  const int perSecond128 = std::atoi(help.out.c_str() + at + key.size());
  // The estimate is three seconds' worth of the stated figure plus a fixed part below 200 MB. Were
  // the figure 100, need128 would have to lie from 300 to 499.
  EXPECT_GE(need128, 3 * perSecond128);
  EXPECT_LT(need128, 3 * perSecond128 + 200);
  EXPECT_LT(need64, need128);

  struct capCase {
    std::string channels;
    int memory;
    std::string said;  ///< empty: no cap
  };
  // The cap is the memory divided by the need, rounded down. If need128 were 400, the first four
  // cases would give 600, 1000, 1600 and 2000 MB and so 1, 2, 4 and 5 jobs; the last of these
  // meets -j 5 and nothing is said. Exact multiples check that a job that just fits is allowed.
  const capCase cases[] = {
      {"128", need128 + need128 / 2, "at most 1 job at once, not 5"},
      {"128", 2 * need128 + need128 / 2, "at most 2 jobs at once, not 5"},
      {"128", 4 * need128, "at most 4 jobs at once, not 5"},
      {"128", 5 * need128, ""},
      {"64", 3 * need64, "at most 3 jobs at once, not 5"},
  };
  for (const capCase& c : cases) {
    SCOPED_TRACE(c.channels + " channels, " + std::to_string(c.memory) + " MB");
    const programRun r = plan(c.channels, std::to_string(c.memory));
    ASSERT_EQ(r.status, 0) << r.err;
    // A cap limits how many jobs run at once, not what is run: all five recordings stay in the
    // plan.
    EXPECT_EQ(linesOf(r.out).size(), 5u) << r.out;
    if (c.said.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

// Run from a source tree, the batch finds the programs in its build tree, build/.
TEST(Batch, FromTheSourceTreeFindsTheBuildTreePrograms) {
  hxtest::tempDir dir;
  const std::filesystem::path tree(dir.path());
  std::filesystem::create_directories(tree / "tools");
  std::filesystem::create_directories(tree / "build" / "src");
  std::filesystem::create_directories(tree / "build" / "tools" / "export");
  // Copied rather than linked, so that the script's own location is inside this tree; the programs
  // can be links, as it is enough that they are found under build/.
  std::filesystem::copy_file(kBatch, tree / "tools" / "harmex-batch");
  std::ofstream(tree / "CMakeLists.txt") << "project(harmex)\n";
  std::filesystem::create_symlink(HARMEX_BIN, tree / "build" / "src" / "harmex");
  std::filesystem::create_symlink(HARMEX_EXPORT_BIN,
                                  tree / "build" / "tools" / "export" / "harmex-export");
  hxtest::writeTextSignal((tree / "take.txt").string(), std::vector<float>(16000, 0.0f));
  // Neither --harmex nor --export is given below, and the short PATH keeps a harmex in some other
  // folder of the caller's PATH from being used instead.
  const hxtest::scopedEnv path("PATH", "/usr/bin:/bin");
  const std::string batch = (tree / "tools" / "harmex-batch").string();

  const programRun version = runProgram(tree, batch, {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "harmex-batch " HARMEX_VERSION "\n");
  // Planning asks harmex-export for the lengths: found too.
  const programRun planned = runProgram(tree, batch, {"-n", "-m", "1", "take.txt"});
  EXPECT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.err.find("take.txt (1 s)"), std::string::npos) << planned.err;
}

// Inputs that are not there, and a recording given both as audio and as text.
TEST(Batch, MissingInputsFailAndATextTwinOfAnAudioFileIsLeftOut) {
  hxtest::tempDir dir;
  const std::filesystem::path root(dir.path());
  std::filesystem::create_directory(root / "recordings");
  writeWav((root / "recordings" / "take.wav").string(), std::vector<float>(1600, 0.0f), 16000);
  hxtest::writeTextSignal((root / "recordings" / "take.txt").string(),
                          std::vector<float>(1600, 0.0f));
  // The message must repeat the argument as it was typed, with its trailing slash, whether it
  // looks like a folder, a bare name or an audio file.
  for (const char* missing : {"absent/", "absent", "absent.wav"}) {
    SCOPED_TRACE(missing);
    const programRun r = runProgram(root, kBatch, {"--harmex", HARMEX_BIN, "-n", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("harmex-batch: ") + missing + ": no such file or folder\n");
  }
  const programRun twins = runProgram(
      root, kBatch, {"--harmex", HARMEX_BIN, "--export", HARMEX_EXPORT_BIN, "-n", "recordings"});
  ASSERT_EQ(twins.status, 0) << twins.err;
  // The audio file wins over the text one. The plan on standard output holds nothing else, and the
  // note goes to standard error without changing the status.
  EXPECT_EQ(twins.out, (root / "recordings" / "take.wav").string() + "\n");
  EXPECT_NE(twins.err.find("note: analysing " + (root / "recordings" / "take.wav").string() +
                           ", not " + (root / "recordings" / "take.txt").string()),
            std::string::npos)
      << twins.err;
}

// A batch ended by a signal ends GNU parallel and its jobs, reports the recordings it did not
// run, and leaves no temporary folder.
TEST(Batch, SignalEndsTheJobsAndCountsWhatDidNotRun) {
  hxtest::tempDir dir;
  const std::filesystem::path root(dir.path());
  ASSERT_TRUE(hxtest::writeNetworksWithShippedTrack(root / "nets", 64));
  std::filesystem::create_directories(root / "recordings");
  // A temporary folder of the test's own, so that finding it empty at the end speaks for this
  // batch alone.
  std::filesystem::create_directories(root / "tmp");
  // 480000 samples are 30 s; six such recordings, one job at a time, are meant to keep the batch
  // busy well past the one second before the signal.
  const std::vector<float> signal =
      hxtest::harmonicComplex(150.0, 3000.0, 800.0, 1.0, 480000, 16000);
  for (int k = 0; k < 6; ++k)
    writeWav((root / "recordings" / ("take" + std::to_string(k) + ".wav")).string(), signal, 16000);
  // The batch runs in the background so that the shell can signal it by its process number and
  // then collect its status. That status is echoed because the shell's own would be that of the
  // echo.
  const std::string script = shellQuote(kBatch) + " --harmex " + shellQuote(HARMEX_BIN) +
                             " --export " + shellQuote(HARMEX_EXPORT_BIN) +
                             " -j 1 -c 64 -o out recordings & batch=$!; sleep 1; "
                             "kill -TERM $batch; wait $batch; echo \"status $?\"";
  const programRun r = runProgram(
      root, "/bin/bash", {"-c", script},
      {"HARMEX_NET_DIR=" + (root / "nets").string(), "TMPDIR=" + (root / "tmp").string()});
  // 143 is 128 plus 15, the shell's way of reporting an end by SIGTERM.
  EXPECT_NE(r.out.find("status 143"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("not run (interrupted by SIGTERM)"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(root / "tmp"));
  // No harmex of the batch is left running (the anchored pattern leaves out the shell that
  // runs pgrep).
  const std::string harmexOfBatch = std::string("^") + HARMEX_BIN + " 64 " + root.string();
  // pgrep ends with status 1 when nothing matches, the outcome wanted here, so "|| true" keeps
  // that from looking like a failure; the check is on the printed process numbers.
  const programRun left =
      runProgram(root, "/bin/sh", {"-c", "pgrep -f " + shellQuote(harmexOfBatch) + " || true"});
  EXPECT_EQ(left.out, "");
}
