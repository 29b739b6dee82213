// End-to-end runs of the built harmex with the fixture networks on generated signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/net_fixture.h"

namespace {

// Generates signals from known harmonics and noise, writes them as text into a temporary
// directory, runs the built program there with 64 channels and checks its status, console text and
// result files. The fixture must write the network directory before a run starts, and the input
// has to be complete on disk by then too. The result files are read back as plain numbers, so
// separate line counts check their layout. Noise seeds are fixed, so the expected bounds apply to
// a repeatable signal.
constexpr int kRate = 16000;

/// Harmonics 1..numHarmonics of an F0 gliding linearly from f0Start to f0End Hz, each of the
/// given amplitude (16-bit scale).
std::vector<float> harmonicComplex(double seconds, double f0Start, double f0End, int numHarmonics,
                                   double amplitude) {
  // The product is truncated to whole samples: 1.5 s gives 24000.
  const int n = static_cast<int>(seconds * kRate);
  std::vector<float> x(n);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double f0 = f0Start + (f0End - f0Start) * i / n;
    double v = 0.0;
    // The limit keeps harmonics below the 8000 Hz half of the sampling rate. It is tested per
    // sample, so in a glide a harmonic drops out once it reaches 7000 Hz.
    for (int h = 1; h <= numHarmonics && h * f0 < 7000.0; ++h) v += std::cos(h * phase);
    x[i] = static_cast<float>(amplitude * v);
    // Accumulating the phase keeps the waveform continuous while F0 changes, and its multiples
    // keep the harmonics aligned. It is advanced after use, so at sample 0 every cosine is 1: 20
    // harmonics of amplitude 1000 start at 20000, within 16 bits.
    phase += 2.0 * M_PI * f0 / kRate;
  }
  return x;
}

void addNoise(std::vector<float>& x, double rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, rms);
  for (float& v : x) v = static_cast<float>(v + noise(rng));
}

void writeSignal(const std::filesystem::path& path, const std::vector<float>& x) {
  std::ofstream out(path);
  for (float v : x) out << v << "\n";
}

struct pitchFile {
  int numContour = 0;
  int numFrame = 0;
  std::vector<std::vector<int>> lags;
};

// Reads the dense form only: two counts, then one lag per frame for each contour. Extraction skips
// line ends like blanks, so a wrong line layout goes unnoticed here. If the file cannot be opened,
// both counts stay 0 and the table is empty.
pitchFile readPitchFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  pitchFile p;
  in >> p.numContour >> p.numFrame;
  p.lags.assign(p.numContour, std::vector<int>(p.numFrame));
  for (auto& contour : p.lags)
    for (int& lag : contour) in >> lag;
  return p;
}

int countLines(const std::string& text) {
  int lines = 0;
  // Counts line ends, so a last line without one is not included.
  for (char c : text) lines += c == '\n';
  return lines;
}

// A frame voiced in two contours counts twice, which matches the mask file's one line per contour
// and voiced frame.
int voicedFrames(const pitchFile& p) {
  int voiced = 0;
  for (const auto& c : p.lags)
    for (int lag : c) voiced += lag > 0;
  return voiced;
}

class HarmexRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "net");
    // A failure here is fatal, so the test body does not run without networks. The channel count
    // must match the first argument run() passes.
    ASSERT_TRUE(hxtest::writeNetworkDirectory((dir / "net").string(), 64));
  }
  // The file names are relative to the temporary directory. Extra arguments follow the output base
  // name, which is where an ideal pitch file is expected.
  programRun run(const std::vector<float>& signal, std::vector<std::string> extra = {}) {
    writeSignal(dir / "in.txt", signal);
    std::vector<std::string> args = {"64", "in.txt", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(dir.path(), HARMEX_BIN, args);
  }
  tempDir dir;
};

TEST_F(HarmexRun, GlidingHarmonicComplexGivesAContourThatFollowsItsPeriod) {
  std::vector<float> x = harmonicComplex(1.5, 140.0, 180.0, 20, 1000.0);
  addNoise(x, 100.0, 1);
  const programRun r = run(x);
  ASSERT_EQ(r.status, 0) << r.err;
  const pitchFile p = readPitchFile(dir / "out.64.pitch.dat");
  ASSERT_EQ(p.numFrame, 150);
  ASSERT_GE(p.numContour, 1);
  // The contour with most voiced frames follows 16000 / F0 at the frame centre.
  int best = 0, bestVoiced = -1;
  for (int c = 0; c < p.numContour; ++c) {
    int voiced = 0;
    for (int lag : p.lags[c]) voiced += lag > 0;
    // The start value of -1 lets even a contour without voiced frames be chosen, so best is valid
    // once there is one contour. On a tie the earlier contour stays.
    if (voiced > bestVoiced) bestVoiced = voiced, best = c;
  }
  EXPECT_GE(bestVoiced, 90);
  int within = 0;
  for (int j = 0; j < p.numFrame; ++j) {
    const int lag = p.lags[best][j];
    if (lag == 0) continue;
    // Frame j is compared at (j + 1) * 10 ms. For j = 74 that is 0.75 s, where F0 is 160 Hz and
    // the period 100 samples, so lags 97 to 103 pass.
    const double f0 = 140.0 + 40.0 * (j + 1) * 0.01 / 1.5;
    within += std::fabs(lag - kRate / f0) <= 0.03 * kRate / f0;
  }
  EXPECT_GE(within, bestVoiced * 95 / 100);
  EXPECT_EQ(countLines(readWholeFile(dir / "out.64.mask.dat")), voicedFrames(p));
}

TEST_F(HarmexRun, IdealTrackReplacesTheFirstCandidates) {
  std::vector<float> x = harmonicComplex(1.0, 160.0, 160.0, 20, 1000.0);
  addNoise(x, 50.0, 2);
  {
    std::ofstream ideal(dir / "ideal.txt");
    // One value per frame: 98 lags of 200 samples, then two unvoiced frames.
    for (int j = 0; j < 100; ++j) ideal << (j < 98 ? 200 : 0) << " ";
  }
  const programRun r = run(x, {"ideal.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string echo;
  for (int j = 0; j < 100; ++j) echo += j < 98 ? "200 " : "0 ";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("\n" + echo + "\n100 ideal pitch frames\n16000 samples, 100 frames\n", 0),
            0u)
      << r.out.substr(0, 200);
  // The signal's period is 100 samples; the ideal track names its subharmonic, which the
  // estimation then keeps (the iteration only searches near the lags it starts from).
  const pitchFile p = readPitchFile(dir / "out.64.pitch.dat");
  int at200 = 0;
  for (const auto& c : p.lags)
    for (int lag : c) at200 += lag >= 196 && lag <= 204;
  EXPECT_GE(at200, 80);
}

TEST_F(HarmexRun, ArgumentCountDecidesWhichFilesAreReadAndWritten) {
  std::vector<float> x = harmonicComplex(0.3, 200.0, 200.0, 10, 1000.0);
  writeSignal(dir / "in.txt", x);
  {
    std::ofstream ideal(dir / "ideal.txt");
    ideal << "80 80 80";
  }
  // Three arguments are the minimum; a fourth alone is the ideal track, two more are the dump
  // names, and six give both.
  struct formCase {
    std::vector<std::string> args;
    bool dumps;
    bool ideal;
  };
  const formCase cases[] = {
      {{"64", "in.txt", "a"}, false, false},
      {{"64", "in.txt", "b", "ideal.txt"}, false, true},
      {{"64", "in.txt", "c", "cc", "ce"}, true, false},
      {{"64", "in.txt", "d", "dc", "de", "ideal.txt"}, true, true},
  };
  // The cases share one directory, so each needs its own base name; otherwise files left by an
  // earlier case could satisfy or spoil the existence checks.
  for (const auto& c : cases) {
    const programRun r = runProgram(dir.path(), HARMEX_BIN, c.args);
    const std::string& out = c.args[2];
    SCOPED_TRACE(out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string written;
    if (c.dumps) written = "harmex: wrote " + out + "c.64.dat\nharmex: wrote " + out + "e.64.dat\n";
    written += "harmex: wrote " + out + ".64.pitch.dat\nharmex: wrote " + out +
               ".64.mask.dat\nharmex: wrote " + out + ".64.track.csv\n";
    // Comparing the whole text also fixes the order, dumps before results, and rules out further
    // messages.
    EXPECT_EQ(r.err, "processing 4800 samples...\n" + written);
    EXPECT_TRUE(std::filesystem::exists(dir / (out + ".64.pitch.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir / (out + ".64.mask.dat")));
    EXPECT_EQ(std::filesystem::exists(dir / (out + "c.64.dat")), c.dumps);
    EXPECT_EQ(std::filesystem::exists(dir / (out + "e.64.dat")), c.dumps);
    EXPECT_EQ(r.out.find("3 ideal pitch frames") != std::string::npos, c.ideal);
    EXPECT_NE(r.out.find("4800 samples, 30 frames\n"), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
  }
}

TEST_F(HarmexRun, NoiseGivesWellFormedResultFiles) {
  std::vector<float> x(12000, 0.0f);
  addNoise(x, 1000.0, 3);
  const programRun r = run(x);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pitchText = readWholeFile(dir / "out.64.pitch.dat");
  const pitchFile p = readPitchFile(dir / "out.64.pitch.dat");
  EXPECT_EQ(p.numFrame, 75);
  // One header line plus one per contour; this holds for noise that yields no contour too.
  EXPECT_EQ(countLines(pitchText), 1 + p.numContour);
  const std::string maskText = readWholeFile(dir / "out.64.mask.dat");
  EXPECT_EQ(countLines(maskText), voicedFrames(p));
  EXPECT_EQ(pitchText.find("nan"), std::string::npos);
  EXPECT_EQ(maskText.find("nan"), std::string::npos);
}

}  // namespace
