// Bad input and failing output, tried on the built programs as a user meets them: each case
// gets its exit status, one message on standard error naming the file (or argument) at fault,
// no NaN or infinity in any output, no temporary file left behind, and the results of an
// earlier run left as they were when the run fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/float_file.h"
#include "run_program.h"
#include "support/net_fixture.h"
#include "support/wav_bytes.h"

namespace {

namespace fs = std::filesystem;

// Shared by the synthesis and the headers of the WAV inputs, so the 200 Hz tone has a period of
// 16000 / 200 = 80 samples.
constexpr int kRate = 16000;
constexpr int kSamples = 4800;  // 0.3 s at 16000 Hz
// Planted in each output file before the run. It begins with a letter and contains neither "nan"
// nor "inf", so an untouched file reads as holding no numbers and still passes the finite check.
const char kEarlier[] = "earlier result\n";
/// Every result and dump file a case's run may write: "out" results, "cc"/"ce" dumps of
/// harmex, "c"/"e" dumps of iterative.
const char* const kOutputs[] = {"out.64.pitch.dat", "out.64.mask.dat", "cc.64.dat",
                                "ce.64.dat",        "c.64.dat",        "e.64.dat"};

// Sums ten equal cosine harmonics of 200 Hz. They all peak together at i = 0, giving 1000 * 10 =
// 10000, which fits the 16-bit range the WAV inputs use.
std::vector<float> voicedSignal() {
  std::vector<float> x(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    double v = 0.0;
    for (int h = 1; h <= 10; ++h) v += std::cos(2 * M_PI * 200.0 * h * i / kRate);
    x[i] = static_cast<float>(1000.0 * v);
  }
  return x;
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before a program
// is started on the file. An existing file is truncated, and binary mode keeps the bytes as given.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string textOf(const std::vector<float>& x) {
  std::string text;
  for (float v : x) text += std::to_string(static_cast<int>(v)) + "\n";
  return text;
}

// Makes a mono file, each sample becoming a frame of one channel. The rate only goes into the
// header and nothing is resampled, so the 1 Hz case holds the same samples. An empty vector gives
// a WAV of no samples.
std::string wavOf(const std::vector<float>& x, int rate) {
  std::vector<std::vector<int>> frames;
  for (float v : x) frames.push_back({static_cast<int>(v)});
  return hxtest::wavBytes(frames, rate);
}

// Works on its own copy, so the caller's signal stays intact. The index counts from 0 and must lie
// inside the vector, while the programs' messages count from 1: index 99 is reported as sample
// 100.
std::vector<float> withSample(std::vector<float> x, size_t at, float value) {
  x[at] = value;
  return x;
}

/// Float WAV at full scale 1 of the voiced signal with one sample replaced.
std::string floatWavWith(size_t at, float value) {
  std::vector<float> x = voicedSignal();
  // Brings the 16-bit scale to full scale 1: the peak of 10000 becomes about 0.305.
  for (float& v : x) v /= 32768.0f;
  // The replacement goes in after the scaling, so a value such as 1e30 reaches the file undivided.
  return hxtest::floatWavBytes(withSample(x, at, value), kRate);
}

/// The 16-bit WAV of the voiced signal with its header's sizes set as given.
std::string wavStating(std::uint32_t riffSize, std::uint32_t dataSize, size_t dataPresent) {
  const std::string wav = wavOf(voicedSignal(), kRate);
  // Puts a new header before the samples, skipping the 44 bytes of the old one and keeping at most
  // dataPresent bytes. The full signal is 4800 * 2 = 9600 bytes; stating 36 + 9600 with 5000
  // present gives a file of 5044 bytes whose header claims 9636 + 8 = 9644.
  return hxtest::wavHeader(1, kRate, false, riffSize, dataSize) + wav.substr(44, dataPresent);
}

// Matches substrings, so "-nan" and "infinity" are caught as well. This works because the outputs
// checked are numeric text in which no ordinary word can contain these letters.
bool hasNonFinite(const std::string& text) {
  for (const char* word : {"nan", "NaN", "NAN", "inf", "INF", "Inf"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

/// A dump with a non-zero value: a signal is not silently turned into zeros.
bool hasNonZeroValue(const std::string& dump) {
  std::istringstream values(dump);
  double v = 0.0;
  // Reading stops at the first token that is not a number, so an empty dump or one still holding
  // the planted text yields false.
  while (values >> v)
    if (v != 0.0) return true;
  return false;
}

/// Lines of standard error other than the reader's "processing N samples..." line.
int linesBesidesProgress(const std::string& err) {
  std::istringstream lines(err);
  int count = 0;
  // rfind with position 0 tests only the start of the line. A blank line counts too, so a failing
  // run that printed a stray empty line would exceed its one message.
  for (std::string line; std::getline(lines, line);) count += line.rfind("processing ", 0) != 0;
  return count;
}

// One row of the table. The fields from stdoutHas on have defaults, so a row may stop after says;
// one that needs a later field must fill those before it with "" or {}.
struct badInputCase {
  const char* what;
  // Either a built program's path or, for the copied binary, a path relative to the case's folder.
  const char* program;
  std::vector<std::string> args;
  // Runs after the common inputs, networks and earlier results are in place, so it can replace any
  // of them. It must be set, since calling an empty std::function throws.
  std::function<void(const fs::path& dir)> prepare;
  int status;
  std::string says;  ///< on standard error; names the file or argument at fault
  // Left empty it matches any output, because searching for an empty string succeeds at position
  // 0.
  std::string stdoutHas = std::string();
  // Left empty it has to be skipped by the test: the empty string is found in every output and
  // would fail the check.
  std::string stdoutLacks = std::string();
  std::vector<std::string> env = {};
  std::string stdinFile = std::string();
  const char* notAllZero = nullptr;  ///< a dump that must hold a non-zero value
};

void nothing(const fs::path&) {}

const badInputCase kCases[] = {
    {"missing input",
     HARMEX_BIN,
     {"64", "missing.txt", "out"},
     nothing,
     255,
     "harmex: missing.txt: cannot open: No such file or directory",
     "Can not open input file missing.txt.\n"},
    {"missing input, iterative",
     ITERATIVE_BIN,
     {"64", "missing.txt", "c", "e"},
     nothing,
     255,
     "iterative: missing.txt: cannot open: No such file or directory",
     "Can not open input file missing.txt.\n"},
    {"folder as input",
     HARMEX_BIN,
     {"64", "folder", "out"},
     [](const fs::path& d) { fs::create_directory(d / "folder"); },
     255,
     "folder: is a directory"},
    {"endless device as input",
     HARMEX_BIN,
     {"64", "/dev/zero", "out"},
     nothing,
     255,
     "/dev/zero: neither a text stream of samples nor an audio stream"},
    {"empty text file",
     HARMEX_BIN,
     {"64", "empty.txt", "out"},
     [](const fs::path& d) { write(d / "empty.txt", ""); },
     0,
     "empty.txt: warning: the input holds no samples"},
    {"WAV of no samples",
     HARMEX_BIN,
     {"64", "empty.wav", "out"},
     [](const fs::path& d) { write(d / "empty.wav", wavOf({}, kRate)); },
     0,
     "empty.wav: warning: the input holds no samples"},
    {"empty input, iterative",
     ITERATIVE_BIN,
     {"64", "empty.txt", "c", "e"},
     [](const fs::path& d) { write(d / "empty.txt", ""); },
     0,
     "empty.txt: warning: the input holds no samples"},
    {"text through a pipe",
     HARMEX_BIN,
     {"64", "/dev/stdin", "out"},
     nothing,
     0,
     "processing 4800 samples...",
     "4800 samples, 30 frames",
     "",
     {},
     "in.txt"},
    {"WAV through a pipe",
     HARMEX_BIN,
     {"64", "/dev/stdin", "out"},
     nothing,
     0,
     "processing 4800 samples...",
     "4800 samples, 30 frames",
     "",
     {},
     "in.wav"},
    {"channel count with trailing letters, iterative",
     ITERATIVE_BIN,
     {"64abc", "in.txt", "c", "e"},
     nothing,
     255,
     "iterative: channel count '64abc' not supported: use 1 to 128"},
    {"missing output folder",
     HARMEX_BIN,
     {"64", "in.txt", "nodir/out"},
     nothing,
     255,
     "nodir/out: output directory nodir cannot be used: No such file or directory",
     "",
     "samples"},
    {"missing dump folder, iterative",
     ITERATIVE_BIN,
     {"64", "in.txt", "c", "nodir/e"},
     nothing,
     255,
     "nodir/e: output directory nodir cannot be used",
     "",
     "samples"},
    {"mask file on a full disk",
     HARMEX_BIN,
     {"64", "in.txt", "out"},
     [](const fs::path& d) {
       // The planted earlier result already has this name, and create_symlink throws when the path
       // exists.
       fs::remove(d / "out.64.mask.dat");
       // Every write to /dev/full fails with "no space left", which stands for a full disk without
       // filling one.
       fs::create_symlink("/dev/full", d / "out.64.mask.dat");
     },
     255,
     "out.64.mask.dat: write failed: No space left on device"},
    {"dump on a full disk",
     HARMEX_BIN,
     {"64", "in.txt", "out", "cc", "ce"},
     [](const fs::path& d) {
       // Only the second dump fails here; the first dump and both result files must still hold
       // their earlier text afterwards.
       fs::remove(d / "ce.64.dat");
       fs::create_symlink("/dev/full", d / "ce.64.dat");
     },
     255,
     "ce.64.dat: write failed: No space left on device"},
    {"pitch file that is the input, through a link",
     HARMEX_BIN,
     {"64", "in.txt", "out"},
     [](const fs::path& d) {
       fs::remove(d / "out.64.pitch.dat");
       // A relative link target is resolved from the link's own folder, so the output and the
       // input are one file under two names. Comparing the names alone would not show it.
       fs::create_symlink("in.txt", d / "out.64.pitch.dat");
     },
     255,
     "out.64.pitch.dat: is the input in.txt"},
    {"mask file that is the ideal pitch track",
     HARMEX_BIN,
     {"64", "in.txt", "out", "ideal.txt"},
     [](const fs::path& d) {
       write(d / "ideal.txt", "0\n");
       fs::remove(d / "out.64.mask.dat");
       fs::create_symlink("ideal.txt", d / "out.64.mask.dat");
     },
     255,
     "out.64.mask.dat: is the input ideal.txt"},
    {"dump that is the input, iterative",
     ITERATIVE_BIN,
     {"64", "in.txt", "c", "e"},
     [](const fs::path& d) {
       fs::remove(d / "e.64.dat");
       fs::create_symlink("in.txt", d / "e.64.dat");
     },
     255,
     "e.64.dat: is the input in.txt"},
    {"non-finite network weights",
     HARMEX_BIN,
     {"64", "in.txt", "out"},
     [](const fs::path& d) {
       std::vector<float> su = singleUnitFileValues(
           std::vector<singleUnitNet>(64, hxtest::ratioSingleUnitNet()).data(), 64);
       // Two bad weights, of which the message must name the first: index 5 is weight 6, at byte 5
       // * 4 = 20.
       su[5] = su[700] = NAN;
       writeFloatFile((d / "net/net.SU.64.dat").string(), su);
     },
     255,
     "net//net.SU.64.dat: weight 6 (byte offset 20) is not a finite number"},
    {"network file that is a device",
     HARMEX_BIN,
     {"64", "in.txt", "out"},
     [](const fs::path& d) {
       fs::remove(d / "net/net.MU.64.dat");
       fs::create_symlink("/dev/zero", d / "net/net.MU.64.dat");
     },
     255,
     "net//net.MU.64.dat: not a regular file"},
    // A copy outside the build tree, as an installation without that network would be: the
    // build tree's programs also find the source tree's networks.
    {"network file missing everywhere",
     "bin/harmex",
     {"64", "in.txt", "out"},
     [](const fs::path& d) {
       fs::remove(d / "net/net.twoCF.64.dat");
       // Has to come before the copy, as copy_file does not create missing folders.
       fs::create_directory(d / "bin");
       fs::copy_file(HARMEX_BIN, d / "bin/harmex");
     },
     255,
     "harmex: net.twoCF.64.dat: network file not found; searched net//net.twoCF.64.dat, "
     "elsewhere/net.twoCF.64.dat",
     "Can not open input file net//net.twoCF.64.dat.\n",
     "",
     {"HARMEX_NET_DIR=elsewhere"}},
    {"ideal track missing",
     HARMEX_BIN,
     {"64", "in.txt", "out", "ideal.txt"},
     nothing,
     255,
     "harmex: ideal.txt: cannot open: No such file or directory",
     "Can not open input file ideal.txt.\n"},
    {"ideal track that is not integers",
     HARMEX_BIN,
     {"64", "in.txt", "out", "ideal.txt"},
     [](const fs::path& d) { write(d / "ideal.txt", "80 8x0 80"); },
     255,
     "ideal.txt: value 2 \"8x0\" at byte offset 3 is not an integer"},
    {"sample whose square overflows, iterative",
     ITERATIVE_BIN,
     {"64", "loud.txt", "c", "e"},
     [](const fs::path& d) {
       write(d / "loud.txt", textOf(withSample(voicedSignal(), 100, 3e38f)));
     },
     0,
     "processing 4800 samples...",
     "",
     "",
     {},
     "",
     "c.64.dat"},
};

/// harmex 64 on an input file of these bytes: refused with status 255.
struct refusedInputCase {
  const char* what;
  const char* name;
  // A std::string rather than a C string, because some inputs contain NUL bytes.
  std::string bytes;
  std::string says;
};

// Positions in the expected messages follow from the bytes. In "1 2\nabc 4\n" the token abc is the
// third value and starts at byte 4, counted from 0, while values are counted from 1.
const refusedInputCase kRefusedInputs[] = {
    {"token that is not a number", "bad.txt", "1 2\nabc 4\n",
     "bad.txt: value 3 \"abc\" at byte offset 4 is not a finite number"},
    {"NUL bytes after numbers", "nul.txt", textOf(voicedSignal()) + std::string(20000, '\0'),
     "nul.txt: NUL byte at byte offset"},
    {"runaway token", "long.txt", "1 2 " + std::string(100000, '7'),
     "long.txt: value at byte offset 4 is longer than 256 characters"},
    {"text sample beyond the analysis' range", "big.txt", textOf(voicedSignal()) + "1e30\n",
     "big.txt: sample 4801 (at 16000 Hz) is 1e+30"},
    {"NaN sample in a float WAV", "nan.wav", floatWavWith(99, NAN),
     "nan.wav: sample is not a finite number: sample 100, channel 1"},
    {"infinite sample in a float WAV", "inf.wav", floatWavWith(7, INFINITY),
     "inf.wav: sample is not a finite number: sample 8, channel 1"},
    {"1e30 sample in a float WAV", "huge.wav", floatWavWith(10, 1e30f),
     "huge.wav: sample 11 (at 16000 Hz)"},
    {"data chunk cut short", "cut.wav", wavStating(36 + 5000, 9600, 5000),
     "cut.wav: truncated audio file: data chunk states 9600 bytes, 5000 present"},
    {"streamed WAV cut short", "stream.wav", wavStating(0xffffffffu, 9600, 5000),
     "stream.wav: truncated audio file: data chunk states 9600 bytes, 5000 present"},
    {"RIFF cut short", "riff.wav", wavStating(36 + 9600, 9600, 5000),
     "riff.wav: truncated audio file: header states 9644 bytes, file has 5044"},
    {"WAV at 1 Hz", "slow.wav", wavOf(voicedSignal(), 1),
     "slow.wav: sampling rate too low: 1 Hz, below 1000 Hz"},
    {"binary that is no audio", "x.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "xxxx",
     "x.bin: neither a text file of samples nor an audio file libsndfile reads"},
};

/// harmex with a channel count it refuses (status 255).
struct refusedCountCase {
  const char* what;
  const char* count;
  std::string says;
};

// A lenient conversion would read each of these as 64: atoi stops at the letters or the point and
// skips the blank, and 4294967360 is 2^32 + 64, which leaves 64 in 32 bits.
const refusedCountCase kRefusedCounts[] = {
    {"channel count with trailing letters", "64abc",
     "harmex: channel count '64abc' not supported: use 64 or 128"},
    {"channel count after a blank", " 64", "harmex: channel count ' 64' not supported"},
    {"fractional channel count", "64.9", "harmex: channel count '64.9' not supported"},
    {"channel count that wraps to 64", "4294967360",
     "harmex: channel count '4294967360' not supported"},
};

// Expands the two short tables into full rows, so that one loop applies the same checks to all of
// them.
std::vector<badInputCase> allCases() {
  std::vector<badInputCase> cases(std::begin(kCases), std::end(kCases));
  for (const refusedInputCase& r : kRefusedInputs) {
    // The lambda below keeps its own copies, so it stays valid after the loop has moved on from r.
    const std::string name = r.name, bytes = r.bytes;
    cases.push_back({r.what,
                     HARMEX_BIN,
                     {"64", name, "out"},
                     [name, bytes](const fs::path& d) { write(d / name, bytes); },
                     255,
                     r.says});
  }
  for (const refusedCountCase& r : kRefusedCounts)
    cases.push_back({r.what, HARMEX_BIN, {r.count, "in.txt", "out"}, nothing, 255, r.says});
  return cases;
}

TEST(BadInput, EachCaseGivesItsStatusAndOneNamingLineAndKeepsEarlierResults) {
  for (const badInputCase& c : allCases()) {
    SCOPED_TRACE(c.what);
    tempDir dir;
    fs::create_directory(dir / "net");
    // A failed ASSERT ends the whole test, not just this case, whereas the EXPECT checks below let
    // the remaining cases run.
    ASSERT_TRUE(hxtest::writeNetworkDirectory((dir / "net").string(), 64));
    write(dir / "in.txt", textOf(voicedSignal()));
    write(dir / "in.wav", wavOf(voicedSignal(), kRate));
    // Must precede prepare, which removes some of these files to put links in their place.
    for (const char* name : kOutputs) write(dir / name, kEarlier);
    c.prepare(fs::path(dir.path()));

    const programRun r = runProgram(dir.path(), c.program, c.args, c.env, c.stdinFile);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Successful runs may print more, such as warnings, so the limit of one message applies to
    // failures only.
    if (c.status != 0) {
      EXPECT_EQ(linesBesidesProgress(r.err), 1) << r.err;
    }
    EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << r.out;
    if (!c.stdoutLacks.empty()) {
      EXPECT_EQ(r.out.find(c.stdoutLacks), std::string::npos) << r.out;
    }

    // Looks at the top level of the folder only, which is where the default outputs are written.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // A name of four characters or fewer is compared whole, which keeps the subtraction from
      // wrapping below zero.
      EXPECT_NE(name.substr(name.size() > 4 ? name.size() - 4 : 0), ".tmp") << name;
    }
    for (const char* name : kOutputs) {
      // A link leads to a device or to an input, not to an earlier result. Reading through one to
      // /dev/full would never reach an end.
      if (fs::is_symlink(dir / name)) continue;
      const std::string text = readWholeFile(dir / name);
      if (c.status != 0) {
        EXPECT_EQ(text, kEarlier) << name;
      }
      EXPECT_FALSE(hasNonFinite(text)) << name;
    }
    // Comparing with a std::string compares the text, not the pointers. The check is limited to
    // harmex because iterative writes no pitch file, so the planted one rightly survives its runs.
    if (c.status == 0 && c.program == std::string(HARMEX_BIN)) {
      EXPECT_NE(readWholeFile(dir / "out.64.pitch.dat"), kEarlier);
    }
    if (c.notAllZero != nullptr) {
      EXPECT_TRUE(hasNonZeroValue(readWholeFile(dir / c.notAllZero)));
    }
  }
}

}  // namespace
