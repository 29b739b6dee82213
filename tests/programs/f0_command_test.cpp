// harmex-f0 as a user runs it: its options and exit statuses as one table, each case run in a
// folder of its own without networks (they are found from the build tree); its table equal,
// byte for byte, to the library's track of the result files harmex writes for the same input;
// and a copy outside the build tree that finds no networks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "estimation/f0_track.h"
#include "io/result_files.h"
#include "io/signal_input.h"
#include "run_program.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;

/// A 200-Hz harmonic complex of 0.5 s on the 16-bit scale.
std::vector<int> voiceSamples() {
  std::vector<int> x(kRate / 2);
  for (size_t i = 0; i < x.size(); ++i) {
    double v = 0.0;
    for (int h = 1; h <= 10; ++h) v += std::cos(2.0 * M_PI * 200.0 * h * i / kRate);
    x[i] = static_cast<int>(1000.0 * v);
  }
  return x;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The inputs every case finds in its folder: the voice as text (in.txt, -dash.txt) and as
/// WAV (b.wav), a text file with a token that is not a number (bad.txt), an empty folder out/.
const std::set<std::string> kInputs = {"in.txt", "-dash.txt", "b.wav", "bad.txt", "out"};

void writeInputs(const fs::path& dir) {
  std::string text;
  std::vector<std::vector<int>> frames;
  for (int v : voiceSamples()) {
    text += std::to_string(v) + "\n";
    frames.push_back({v});
  }
  write(dir / "in.txt", text);
  write(dir / "-dash.txt", text);
  write(dir / "b.wav", hxtest::wavBytes(frames, kRate));
  write(dir / "bad.txt", "12 x3 4\n");
  fs::create_directory(dir / "out");
}

/// Every file and folder under dir, relative to it.
std::set<std::string> filesUnder(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

/// Lines of standard error that report a failure: not the reader's note, not a file written.
int failureLines(const std::string& err) {
  std::istringstream lines(err);
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    count += line.rfind("processing ", 0) != 0 && line.rfind("harmex-f0: wrote ", 0) != 0;
  return count;
}

struct f0Case {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string says;               ///< on standard error (status != 0) or output (help)
  std::set<std::string> written;  ///< files the run adds to its folder
  int failures = 0;               ///< lines reporting a failure (status 255)
};

const f0Case kCases[] = {
    {"one input", {"in.txt"}, 0, "harmex-f0: wrote in.f0.csv", {"in.f0.csv"}},
    {"options after the input, 64 channels, a range, quiet",
     {"in.txt", "-c", "64", "--fmin=100", "--fmax", "300", "-q"},
     0,
     "",
     {"in.f0.csv"}},
    {"text and audio into a folder, with the result files",
     {"--masks", "-o", "out/", "in.txt", "b.wav", "--threads", "2"},
     0,
     "harmex-f0: wrote out/b.128.mask.dat",
     {"out/in.f0.csv", "out/in.128.pitch.dat", "out/in.128.mask.dat", "out/b.f0.csv",
      "out/b.128.pitch.dat", "out/b.128.mask.dat"}},
    {"a folder named without its slash", {"b.wav", "--output", "out"}, 0, "", {"out/b.f0.csv"}},
    {"one input to a named table",
     {"-o", "t.csv", "--masks", "-c64", "in.txt"},
     0,
     "",
     {"t.csv", "t.64.pitch.dat", "t.64.mask.dat"}},
    {"'--' ends the options", {"--", "-dash.txt"}, 0, "", {"-dash.f0.csv"}},
    {"help", {"--help"}, 0, "50 to 800 Hz (lags 20 to 320)", {}},
    {"help after an input", {"in.txt", "-h"}, 0, "Usage: harmex-f0 [OPTIONS] INPUT...", {}},
    {"version", {"--version"}, 0, "harmex-f0 " HARMEX_VERSION "\n", {}},
    {"no input", {"-q"}, 2, "give at least one INPUT", {}},
    {"unknown long option", {"in.txt", "--bogus"}, 2, "unknown option: --bogus", {}},
    {"unknown short option", {"-x", "in.txt"}, 2, "unknown option: -x", {}},
    {"value given to a switch", {"--masks=yes", "in.txt"}, 2, "unknown option: --masks=yes", {}},
    {"missing value", {"in.txt", "-o"}, 2, "option needs a value: -o", {}},
    {"fmin below the analysis",
     {"--fmin", "49.5", "in.txt"},
     2,
     "--fmin: 49.5 Hz is below what the analysis covers: the supported range is 50 to 800 Hz",
     {}},
    {"fmax above the analysis",
     {"--fmax", "850", "in.txt"},
     2,
     "--fmax: 850 Hz is above what the analysis covers: the supported range is 50 to 800 Hz",
     {}},
    {"widest range", {"--fmin", "50", "--fmax", "800", "-q", "in.txt"}, 0, "", {"in.f0.csv"}},
    {"fmin not below fmax",
     {"--fmin", "200", "--fmax", "150", "in.txt"},
     2,
     "--fmin: 200 Hz is not below fmax (150 Hz)",
     {}},
    {"fmin not a number", {"--fmin", "nan", "in.txt"}, 2, "invalid value 'nan' for --fmin", {}},
    {"fmax with trailing text", {"--fmax", "3x", "in.txt"}, 2, "invalid value '3x' for --fmax", {}},
    {"channel count", {"-c", "100", "in.txt"}, 2, "invalid value '100' for --channels", {}},
    {"thread count", {"--threads", "0", "in.txt"}, 2, "a whole number from 1 to 1024", {}},
    {"one table for two inputs",
     {"-o", "t.csv", "in.txt", "b.wav"},
     2,
     "--output t.csv is not a folder",
     {}},
    {"two inputs of one name", {"in.txt", "./in.txt"}, 2, "would both write in.f0.csv", {}},
    {"a missing input among others",
     {"missing.wav", "in.txt"},
     255,
     "harmex-f0: missing.wav: cannot open: No such file or directory",
     {"in.f0.csv"},
     1},
    {"bad input among others",
     {"bad.txt", "b.wav", "missing.txt"},
     255,
     "harmex-f0: bad.txt: ",
     {"b.f0.csv"},
     2},
    {"an output folder to make", {"-o", "made/", "in.txt"}, 0, "", {"made", "made/in.f0.csv"}},
    {"an output folder that cannot be made",
     {"-o", "no/such/", "in.txt"},
     255,
     "harmex-f0: no/such/: cannot make the output folder: No such file or directory",
     {},
     1},
};

TEST(F0Command, OptionsAndStatuses) {
  const hxtest::scopedEnv noNetDir("HARMEX_NET_DIR", nullptr);
  for (const f0Case& c : kCases) {
    SCOPED_TRACE(c.what);
    tempDir dir;
    writeInputs(dir.path());
    const programRun r = runProgram(dir.path(), HARMEX_F0_BIN, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::set<std::string> expected = kInputs;
    expected.insert(c.written.begin(), c.written.end());
    EXPECT_EQ(filesUnder(dir.path()), expected);
    const bool printsHelp = r.status == 0 && c.written.empty();
    EXPECT_NE((printsHelp ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (!printsHelp) {
      EXPECT_EQ(r.out, "");
    }
    if (c.status == 2) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    if (c.status != 2) {
      EXPECT_EQ(failureLines(r.err), c.failures) << r.err;
    }
  }
}

/// The rows of a table after its header: F0 in Hz and voicing.
std::vector<std::pair<double, int>> f0Rows(const fs::path& table) {
  std::istringstream rows(readWholeFile(table));
  std::string row;
  std::getline(rows, row);
  std::vector<std::pair<double, int>> out;
  while (std::getline(rows, row)) {
    double t = 0.0, f0 = 0.0;
    int voiced = -1;
    std::sscanf(row.c_str(), "%lf,%lf,%d,", &t, &f0, &voiced);
    out.emplace_back(f0, voiced);
  }
  return out;
}

TEST(F0Command, QuietPrintsNothingAndTheRangeHoldsEveryVoicedFrame) {
  tempDir dir;
  writeInputs(dir.path());
  // The voice is at 200 Hz: voiced there over the full range, nowhere under a 150-Hz ceiling.
  const programRun full = runProgram(dir.path(), HARMEX_F0_BIN, {"-q", "-o", "full.csv", "b.wav"});
  ASSERT_EQ(full.status, 0) << full.err;
  int at200 = 0;
  for (const auto& [f0, voiced] : f0Rows(dir / "full.csv"))
    at200 += voiced == 1 && std::fabs(f0 - 200.0) < 10.0;
  EXPECT_GT(at200, 30);

  const programRun r =
      runProgram(dir.path(), HARMEX_F0_BIN, {"-q", "--fmax", "150", "b.wav", "in.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  for (const char* table : {"b.f0.csv", "in.f0.csv"}) {
    SCOPED_TRACE(table);
    const auto rows = f0Rows(dir / table);
    EXPECT_EQ(rows.size(), 50u);  // 0.5 s of 10-ms frames
    for (const auto& [f0, voiced] : rows) {
      EXPECT_EQ(voiced, 0);
      EXPECT_EQ(f0, 0.0);
    }
  }
}

std::string tableOf(const fs::path& dir, const f0Track& track) {
  const fs::path table = dir / "table.csv";
  std::FILE* f = std::fopen(table.c_str(), "w");
  writeF0Table(f, track);
  std::fclose(f);
  return readWholeFile(table);
}

/// The track the library makes from harmex's result files "<dir>/out" and the input: the
/// selector's F0 over the files, the confidence of harmex's track file.
f0Track libraryTrack(const fs::path& dir, const std::string& input, const f0Range& range) {
  const harmexResult result = readHarmexResult((dir / "out").string(), 128);
  int n = 0;
  const std::unique_ptr<float[]> samples(readSignal(input.c_str(), kRate, false, &n));
  const std::vector<float> signal(samples.get(), samples.get() + n);
  const f0Track posterior = readF0Table((dir / "out.128.track.csv").string(), result.numFrame);
  return f0TrackOfResult(result, &signal, std::string(), range, kRate, &posterior);
}

// harmex-f0's table is harmex's track file within the range asked for. The library's track of
// the result files alone is the same but for the frames the analysis grew at the ends of voiced
// runs: unvoiced there, next to a frame it voices.
TEST(F0Command, TableIsHarmexsTrackFileAndTheLibrarysTrackOfItsResultFilesButTheGrownEdges) {
  const std::string input = HARMEX_SOURCE_DIR "/examples/mixture.txt";
  tempDir dir;
  ASSERT_EQ(runProgram(dir.path(), HARMEX_BIN, {"128", input, "out"}).status, 0);
  const struct {
    std::vector<std::string> options;
    f0Range range;
  } ranges[] = {{{}, kAnalysedRange}, {{"--fmin", "100", "--fmax", "220"}, {100.0, 220.0}}};
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.range.fmaxHz);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "-o", "f0.csv", input});
    ASSERT_EQ(runProgram(dir.path(), HARMEX_F0_BIN, args).status, 0);
    const std::string table = readWholeFile(dir / "f0.csv");
    const f0Track library = libraryTrack(dir.path(), input, c.range);
    const f0Track file = withinRange(
        readF0Table((dir / "out.128.track.csv").string(), static_cast<int>(library.size())),
        c.range);
    EXPECT_EQ(table, tableOf(dir.path(), file));
    int grown = 0;
    for (size_t j = 0; j < file.size(); ++j) {
      EXPECT_EQ(file[j].confidence, library[j].confidence) << j;
      // The file holds F0 to three decimals.
      if (std::fabs(file[j].f0Hz - library[j].f0Hz) < 5e-4) continue;
      const bool nextToVoiced =
          (j > 0 && library[j - 1].voiced) || (j + 1 < library.size() && library[j + 1].voiced);
      EXPECT_TRUE(file[j].voiced && !library[j].voiced && nextToVoiced) << "frame " << j;
      ++grown;
    }
    EXPECT_GT(grown, 0);
    // Not a comparison of empty tracks: the mixture has voiced frames within either range.
    size_t voiced = 0;
    for (size_t at = table.find(",1,"); at != std::string::npos; at = table.find(",1,", at + 1))
      ++voiced;
    EXPECT_GT(voiced, 50u);
  }
}

TEST(F0Command, ACopyOutsideTheBuildTreeWithoutNetworksNamesEveryPlaceSearched) {
  tempDir dir;
  writeInputs(dir.path());
  fs::create_directory(dir / "bin");
  fs::copy_file(HARMEX_F0_BIN, dir / "bin/harmex-f0");
  const programRun r = runProgram(dir.path(), "bin/harmex-f0", {"in.txt", "b.wav"},
                                  {"HARMEX_NET_DIR=" + dir.file("out")});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("harmex-f0: su.dat: network file not found; searched net//su.dat, " +
                            dir.file("out") + "/su.dat, ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("; set HARMEX_NET_DIR to a directory that holds it\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(HARMEX_SOURCE_DIR), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  std::set<std::string> expected = kInputs;
  expected.insert({"bin", "bin/harmex-f0"});
  EXPECT_EQ(filesUnder(dir.path()), expected);
}

}  // namespace
