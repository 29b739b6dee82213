// End-to-end runs of the built harmex with the shipped networks on generated signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

/// The rows of a track file: F0 (Hz, 0 unvoiced), voicing and confidence per frame.
struct trackRow {
  double f0;
  int voiced;
  double confidence;
};

std::vector<trackRow> readTrack(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "time_s,f0_hz,voiced,confidence");
  std::vector<trackRow> rows;
  for (int j = 0; std::getline(in, line); ++j) {
    double t = 0;
    trackRow r{};
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%d,%lf", &t, &r.f0, &r.voiced, &r.confidence), 4)
        << line;
    EXPECT_NEAR(t, (j + 1) * 0.01, 1e-9);
    EXPECT_EQ(r.voiced == 1, r.f0 > 0) << line;
    EXPECT_TRUE(r.confidence >= 0.0 && r.confidence <= 1.0) << line;
    rows.push_back(r);
  }
  return rows;
}

// Signals of known F0 (per frame centre, 0 where silent) and what share of their voiced frames
// the decoded track must get within 10 %, with at most 10 % of their silent frames voiced.
TEST(HarmexShippedNetworks, DecodedTrackFollowsSignalsOfKnownF0) {
  struct signalCase {
    const char* name;
    std::vector<double> x;
    std::vector<std::vector<double>> f0;  ///< per frame, the F0s any of which is right
    double minShare;
  };
  std::vector<signalCase> cases;
  const int n = 2 * kRate;
  const auto frameF0 = [](int j, double start, double end, double seconds) {
    return start + (end - start) * std::min(1.0, (j + 1) * 0.01 / seconds);
  };
  {
    signalCase c{"glide 60 to 380 Hz", glidingComplex(n, 60.0, 380.0, 1000.0), {}, 0.85};
    for (int j = 0; j < n / 160; ++j) c.f0.push_back({frameF0(j, 60.0, 380.0, 2.0)});
    cases.push_back(c);
  }
  {
    // Where the voices cross, either may be the louder; the track keeps to one of them.
    signalCase c{"two voices crossing", glidingComplex(n, 100.0, 200.0, 1000.0), {}, 0.75};
    const std::vector<double> other = glidingComplex(n, 200.0, 100.0, 1000.0);
    for (int i = 0; i < n; ++i) c.x[i] += other[i];
    for (int j = 0; j < n / 160; ++j)
      c.f0.push_back({frameF0(j, 100.0, 200.0, 2.0), frameF0(j, 200.0, 100.0, 2.0)});
    cases.push_back(c);
  }
  {
    // 0.6 s of silence, then a voice at 150 Hz; its first 50 ms are not required.
    signalCase c{"onset after silence", std::vector<double>(n, 0.0), {}, 0.9};
    const std::vector<double> voice = harmonicComplex(n - 9600, 150.0, 1000.0);
    for (size_t i = 0; i < voice.size(); ++i) c.x[9600 + i] = voice[i];
    for (int j = 0; j < n / 160; ++j)
      c.f0.push_back(j < 59   ? std::vector<double>{0.0}
                     : j < 65 ? std::vector<double>{}
                              : std::vector<double>{150.0});
    cases.push_back(c);
  }
  for (signalCase& c : cases) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (double& v : c.x) v += noise(rng);
    tempDir dir;
    const programRun r = runWithShippedNetworks(dir, c.x);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<trackRow> track = readTrack(dir / "out.128.track.csv");
    ASSERT_EQ(track.size(), c.f0.size()) << c.name;
    int voicedFrames = 0, right = 0, silent = 0, falselyVoiced = 0;
    // The first and last 10 frames see the signal's edges.
    for (size_t j = 10; j + 10 < track.size(); ++j) {
      if (c.f0[j].empty()) continue;
      if (c.f0[j][0] == 0.0) {
        ++silent;
        falselyVoiced += track[j].voiced;
        continue;
      }
      ++voicedFrames;
      for (double f0 : c.f0[j]) {
        if (track[j].voiced && std::fabs(track[j].f0 / f0 - 1.0) <= 0.1) {
          ++right;
          break;
        }
      }
    }
    EXPECT_GE(right, c.minShare * voicedFrames)
        << c.name << ": " << right << " of " << voicedFrames;
    EXPECT_LE(falselyVoiced, 0.1 * silent) << c.name;
  }
}

// Digital silence gives unvoiced frames of confidence near 0, loud white noise unvoiced frames
// of at most middling confidence; never NaN.
TEST(HarmexShippedNetworks, SilenceAndNoiseGiveAnUnvoicedTrack) {
  std::vector<double> noise(kRate);
  std::mt19937 rng(6);
  std::normal_distribution<double> gauss(0.0, 1000.0);
  for (double& v : noise) v = gauss(rng);
  struct signalCase {
    std::vector<double> x;
    double maxMeanConfidence;
  };
  for (const signalCase& c :
       {signalCase{std::vector<double>(kRate, 0.0), 0.05}, signalCase{noise, 0.5}}) {
    tempDir dir;
    const programRun r = runWithShippedNetworks(dir, c.x);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readWholeFile(dir / "out.128.track.csv");
    EXPECT_EQ(text.find("nan"), std::string::npos);
    const std::vector<trackRow> track = readTrack(dir / "out.128.track.csv");
    ASSERT_EQ(track.size(), 100u);
    int voiced = 0;
    double confidence = 0.0;
    for (const trackRow& row : track) voiced += row.voiced, confidence += row.confidence;
    // At most a short spurious run (the noise's, five frames, grown by one at each end).
    EXPECT_LE(voiced, 8);
    EXPECT_LE(confidence / track.size(), c.maxMeanConfidence);
  }
}

// The track file does not depend on the thread count.
TEST(HarmexShippedNetworks, DecodedTrackIsTheSameOnAnyThreadCount) {
  std::vector<double> x = glidingComplex(kRate, 120.0, 240.0, 1000.0);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (double& v : x) v += noise(rng);
  std::string first;
  for (const char* threads : {"HARMEX_THREADS=1", "HARMEX_THREADS=3", "HARMEX_THREADS=8"}) {
    tempDir dir;
    const programRun r = runWithShippedNetworks(dir, x, {threads});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string track = readWholeFile(dir / "out.128.track.csv");
    if (first.empty()) first = track;
    EXPECT_EQ(track, first) << threads;
  }
}

}  // namespace
