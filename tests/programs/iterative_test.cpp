// End-to-end run of the built iterative on a generated signal: 0.1 s of digital silence, then
// a 200-Hz harmonic complex (harmonics 1 to 15, up to 3000 Hz) in white noise, 1.2 s at
// 20000 Hz. Checks the two correlation dumps and the two debug files for shape, format and
// the values the signal implies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

constexpr int kSampFreq = 20000;
constexpr int kNumSample = 24000;
constexpr int kSilentSamples = 2000;
constexpr int kNumFrame = 120;
constexpr int kChannels = 64;
constexpr int kMaxLag = 300;

void writeSignal(const std::filesystem::path& path) {
  std::mt19937 gen(17);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < kNumSample; ++i) {
    double x = 0.0;
    if (i >= kSilentSamples) {
      for (int h = 1; h <= 15; ++h) x += std::sin(2.0 * M_PI * 200.0 * h * i / kSampFreq + h);
      x += noise(gen);
    }
    std::fprintf(f, i % 10 == 9 ? "%.4f\n" : "%.4f ", x);
  }
  std::fclose(f);
}

using table = std::vector<std::vector<double>>;

/// Parses lines of "%f " values: every value has six decimals and is followed by one blank,
/// every line has `width` values.
table parseRows(const std::string& text, size_t width) {
  table rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<double> row;
    size_t pos = 0;
    while (pos < line.size()) {
      const size_t blank = line.find(' ', pos);
      EXPECT_NE(blank, std::string::npos) << "value without trailing blank: " << line;
      if (blank == std::string::npos) break;
      const std::string token = line.substr(pos, blank - pos);
      const size_t dot = token.find('.');
      EXPECT_TRUE(dot != std::string::npos && token.size() - dot == 7) << token;
      row.push_back(std::stod(token));
      pos = blank + 1;
    }
    EXPECT_EQ(row.size(), width) << "line " << rows.size();
    rows.push_back(row);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return rows;
}

/// Centre frequencies of the bank: equally spaced on the ERB-rate scale from 50 to 8000 Hz.
std::vector<double> centreFrequencies() {
  auto erbRate = [](double hz) { return 21.4 * std::log10(4.37e-3 * hz + 1.0); };
  const double low = erbRate(50.0), step = (erbRate(8000.0) - low) / (kChannels - 1);
  std::vector<double> cf(kChannels);
  for (int c = 0; c < kChannels; ++c)
    cf[c] = (std::pow(10.0, (low + c * step) / 21.4) - 1.0) / 4.37e-3;
  return cf;
}

/// Mean of column `pair` over the frames of the sounding part.
double meanOverFrames(const table& rows, int pair) {
  double sum = 0.0;
  int count = 0;
  for (int j = 20; j < kNumFrame - 5; ++j, ++count) sum += rows[j][pair];
  return sum / count;
}

/// Mean over the channel pairs (c, c + 1) whose centre frequencies both lie in
/// [lowHz, highHz].
double meanOverBand(const table& rows, double lowHz, double highHz) {
  const std::vector<double> cf = centreFrequencies();
  double sum = 0.0;
  int count = 0;
  for (int c = 0; c + 1 < kChannels; ++c)
    if (cf[c] >= lowHz && cf[c + 1] <= highHz) {
      sum += meanOverFrames(rows, c);
      ++count;
    }
  EXPECT_GT(count, 0);
  return sum / count;
}

/// The harmonics the bank resolves: 200 to 1200 Hz.
const double kResolvedHarmonics[] = {200.0, 400.0, 600.0, 800.0, 1000.0, 1200.0};

class IterativeRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tempDir;
    writeSignal(dir() / "signal.txt");
    run_ = new programRun(
        runProgram(dir(), ITERATIVE_BIN, {std::to_string(kChannels), "signal.txt", "corr", "env"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  static std::filesystem::path dir() { return dir_->path(); }
  static std::string file(const char* name) { return readWholeFile(dir() / name); }

  static tempDir* dir_;
  static programRun* run_;
};

tempDir* IterativeRun::dir_ = nullptr;
programRun* IterativeRun::run_ = nullptr;

TEST_F(IterativeRun, CompletesWithItsProgressLines) {
  EXPECT_EQ(run_->status, 0) << run_->err;
  EXPECT_NE(run_->out.find("24000 samples, 120 frames\n"), std::string::npos) << run_->out;
  EXPECT_NE(run_->out.find("Computing Envelope....\nAuto-correlation....\n"), std::string::npos)
      << run_->out;
  EXPECT_EQ(run_->err.find("warning"), std::string::npos) << run_->err;
}

TEST_F(IterativeRun, DumpsAndDebugFilesHaveTheirShapesAndNoNaN) {
  struct shape {
    const char* name;
    size_t lines;
  };
  const shape files[] = {
      {"corr.64.dat", kNumFrame},
      {"env.64.dat", kNumFrame},
      {"test.txt", kNumFrame},
      {"test1.txt", kMaxLag - 1},
  };
  for (const shape& s : files) {
    SCOPED_TRACE(s.name);
    const std::string text = file(s.name);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    const table rows = parseRows(text, kChannels);
    EXPECT_EQ(rows.size(), s.lines);
  }
  // test.txt holds the same crossCorr rows as the correlogram dump.
  EXPECT_EQ(file("test.txt"), file("corr.64.dat"));
  for (const char* dump : {"corr.64.dat", "env.64.dat"})
    for (const auto& row : parseRows(file(dump), kChannels)) {
      EXPECT_EQ(row.back(), 0.0) << dump;
      for (double v : row) EXPECT_LE(std::fabs(v), 1.0) << dump;
    }
}

TEST_F(IterativeRun, ValuesFollowTheSignal) {
  const table corr = parseRows(file("corr.64.dat"), kChannels);
  const table env = parseRows(file("env.64.dat"), kChannels);
  const table acf = parseRows(file("test1.txt"), kChannels);
  ASSERT_EQ(corr.size(), size_t(kNumFrame));
  ASSERT_EQ(acf.size(), size_t(kMaxLag - 1));

  // Digital silence, before the earliest response (the 50-Hz channel's 311-sample delay
  // compensation) reaches the window: no correlation at all.
  for (int j = 0; j < 6; ++j)
    for (int c = 0; c < kChannels; ++c) EXPECT_EQ(corr[j][c], 0.0) << "frame " << j;

  // A pair of channels around a resolved harmonic is dominated by it and correlates almost
  // perfectly; the envelopes of channels with unresolved harmonics fluctuate together at
  // 200 Hz; channels above the highest harmonic carry noise alone and correlate less.
  const std::vector<double> cf = centreFrequencies();
  for (double h : kResolvedHarmonics) {
    int c = 0;
    while (cf[c + 1] <= h) ++c;
    EXPECT_GT(meanOverFrames(corr, c), 0.98) << h << " Hz between channels " << c << ", " << c + 1;
  }
  EXPECT_GT(meanOverBand(env, 1500.0, 3000.0), 0.95);
  EXPECT_LT(meanOverBand(corr, 4500.0, 8000.0), 0.85);

  // Frame 100's correlogram: in the channel nearest to a resolved harmonic the row peaks at
  // the 100-sample period (the harmonics' own peaks lie at least 16.7 samples apart, so only
  // that one falls within 85 to 115; line k holds lag k + 1).
  for (double h : kResolvedHarmonics) {
    int c = 0;
    for (int d = 1; d < kChannels; ++d)
      if (std::fabs(cf[d] - h) < std::fabs(cf[c] - h)) c = d;
    int bestLag = 85;
    for (int lag = 86; lag <= 115; ++lag)
      if (acf[lag - 1][c] > acf[bestLag - 1][c]) bestLag = lag;
    EXPECT_NEAR(bestLag, 100, 1) << "channel " << c << " (" << cf[c] << " Hz)";
  }
}

TEST_F(IterativeRun, SameBaseNameKeepsTheEnvelopeDump) {
  tempDir other;
  std::filesystem::copy_file(dir() / "signal.txt", other / "signal.txt");
  const programRun r = runProgram(other.path(), ITERATIVE_BIN,
                                  {std::to_string(kChannels), "signal.txt", "same", "same"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(other / "same.64.dat"), file("env.64.dat"));
}

}  // namespace
