// End-to-end runs of the built harmex with the shipped networks on generated signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

constexpr int kRate = 16000;

/// Harmonics below 7000 Hz falling 6 dB per octave, as in voiced speech; amplitude is that of
/// the fundamental (16-bit scale).
std::vector<double> harmonicComplex(int n, double f0, double amplitude) {
  std::vector<double> x(n, 0.0);
  for (int h = 1; h * f0 < 7000.0; ++h)
    for (int i = 0; i < n; ++i) x[i] += amplitude / h * std::cos(2.0 * M_PI * h * f0 * i / kRate);
  return x;
}

/// Voiced frames of each contour of a pitch file, with their smallest and largest lag.
struct contourSpan {
  int voiced = 0;
  int minLag = 1 << 30;
  int maxLag = 0;
};

std::vector<contourSpan> readContours(const std::filesystem::path& path) {
  std::ifstream in(path);
  int numContour = 0, numFrame = 0;
  in >> numContour >> numFrame;
  std::vector<contourSpan> spans(numContour);
  for (auto& s : spans)
    for (int j = 0; j < numFrame; ++j) {
      int lag = 0;
      in >> lag;
      if (lag <= 0) continue;
      ++s.voiced;
      s.minLag = std::min(s.minLag, lag);
      s.maxLag = std::max(s.maxLag, lag);
    }
  return spans;
}

/// The same with an F0 gliding linearly from f0Start to f0End Hz.
std::vector<double> glidingComplex(int n, double f0Start, double f0End, double amplitude) {
  std::vector<double> x(n, 0.0);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double f0 = f0Start + (f0End - f0Start) * i / n;
    for (int h = 1; h * f0 < 7000.0; ++h) x[i] += amplitude / h * std::cos(h * phase);
    phase += 2.0 * M_PI * f0 / kRate;
  }
  return x;
}

programRun runWithShippedNetworks(const tempDir& dir, const std::vector<double>& x,
                                  const std::vector<std::string>& env = {}) {
  {
    std::ofstream out(dir / "in.txt");
    for (double v : x) out << v << "\n";
  }
  const std::string netDir = std::string(HARMEX_SOURCE_DIR) + "/net";
  const hxtest::scopedEnv shipped("HARMEX_NET_DIR", netDir.c_str());
  return runProgram(dir.path(), HARMEX_BIN, {"128", "in.txt", "out"}, env);
}

TEST(HarmexShippedNetworks, TwoComplexesFarApartInF0GiveTwoContours) {
  tempDir dir;
  std::vector<double> x = harmonicComplex(kRate, 100.0, 3000.0);
  const std::vector<double> y = harmonicComplex(kRate, 310.0, 3000.0);
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 50.0);
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i] + noise(rng);
  const programRun r = runWithShippedNetworks(dir, x);
  ASSERT_EQ(r.status, 0) << r.err;
  // Lags 160 (100 Hz) and 51.6 (310 Hz), each over most of the 90 frames that can be voiced.
  bool low = false, high = false;
  std::string found;
  for (const contourSpan& s : readContours(dir / "out.128.pitch.dat")) {
    found += std::to_string(s.voiced) + " frames at lags " + std::to_string(s.minLag) + " to " +
             std::to_string(s.maxLag) + "; ";
    low = low || (s.voiced >= 60 && s.minLag >= 150 && s.maxLag <= 165);
    high = high || (s.voiced >= 60 && s.minLag >= 50 && s.maxLag <= 54);
  }
  EXPECT_TRUE(low) << found;
  EXPECT_TRUE(high) << found;
}

TEST(HarmexShippedNetworks, NoiseGivesNoLongContour) {
  tempDir dir;
  std::vector<double> x(kRate);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1000.0);
  for (double& v : x) v = noise(rng);
  const programRun r = runWithShippedNetworks(dir, x);
  ASSERT_EQ(r.status, 0) << r.err;
  int voiced = 0;
  for (const contourSpan& s : readContours(dir / "out.128.pitch.dat")) voiced += s.voiced;
  EXPECT_LE(voiced, 10);
}

// A voice rising from 260 to 340 Hz over 2 s: its last 25 % lies at lags of 50 and less
// (F0 of 320 Hz and more). The exact path's final pruning drops every contour that reaches such
// a lag; the default path keeps a contour most of whose frames lie above them, with its
// frames at those lags.
TEST(HarmexShippedNetworks, RisingHighVoiceKeepsItsContourOnlyOnTheDefaultPath) {
  std::vector<double> x = glidingComplex(2 * kRate, 260.0, 340.0, 1000.0);
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0.0, 30.0);
  for (double& v : x) v += noise(rng);
  struct path {
    const char* env;
    bool keepsHighVoice;
  };
  for (const path& p : {path{"HARMEX_EXACT=0", true}, path{"HARMEX_EXACT=1", false}}) {
    tempDir dir;
    const programRun r = runWithShippedNetworks(dir, x, {p.env});
    ASSERT_EQ(r.status, 0) << r.err;
    bool highVoice = false;
    for (const contourSpan& s : readContours(dir / "out.128.pitch.dat")) {
      // Periods from 61.5 (260 Hz) down to 47.1 samples (340 Hz).
      highVoice = highVoice || (s.voiced >= 150 && s.minLag >= 46 && s.minLag <= 48 &&
                                s.maxLag >= 60 && s.maxLag <= 63);
    }
    EXPECT_EQ(highVoice, p.keepsHighVoice) << p.env;
  }
}

}  // namespace
