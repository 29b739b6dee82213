// The pitch-shifted copies of the corpus (tools/corpus): a copy must carry its original's
// reference F0 times the shift's factor, sound at that F0 and stay on the original time axis,
// whether the original is a recording with a laryngograph track or a corpus signal with its
// reference lags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus_data.h"
#include "support/temp_dir.h"

namespace {

const std::string kSource = HARMEX_SOURCE_DIR;

int run(const std::string& command) { return std::system(command.c_str()); }

bool haveCommand(const char* name) {
  return run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

double factorOf(int cents) { return std::pow(2.0, cents / 1200.0); }

/// The F0 of x[from, to) at 16 kHz: the first lag whose normalised autocorrelation reaches
/// 90 % of the highest between 16 and 400 samples (the period, not a multiple of it).
double periodicF0(const std::vector<float>& x, int from, int to) {
  std::vector<double> r(401, 0.0);
  for (int lag = 16; lag <= 400; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (int i = from; i + lag < to; ++i) {
      xy += x[i] * x[i + lag];
      xx += x[i] * x[i];
      yy += x[i + lag] * x[i + lag];
    }
    r[lag] = xy / std::sqrt(xx * yy + 1e-30);
  }
  const double best = *std::max_element(r.begin() + 16, r.end());
  for (int lag = 17; lag < 400; ++lag)
    if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      // Parabolic interpolation of the peak: integer lags are 1 % apart near 300 Hz.
      const double d = 0.5 * (r[lag - 1] - r[lag + 1]) / (r[lag - 1] - 2 * r[lag] + r[lag + 1]);
      return 16000.0 / (lag + d);
    }
  return 0.0;
}

/// The energy-weighted mean time of x, in seconds.
double energyCentre(const std::vector<float>& x) {
  double e = 0, te = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    e += static_cast<double>(x[i]) * x[i];
    te += static_cast<double>(i) * x[i] * x[i];
  }
  return te / e / 16000.0;
}

/// An original as shift-recording.sh takes it: a file and its reference.
struct shiftSource {
  const char* form;
  std::string signal, reference;
  /// The reference lag of the copy shifted by cents where the original is voiced.
  int (*copyLag)(int cents);
};

/// A 150-Hz tone from 0.4 to 1.1 s in 1.5 s of silence, in both forms the corpus has: as the
/// fda recordings come (20 kHz, a laryngograph F0 every 15 ms) and as a corpus signal (16 kHz
/// float32 raw, one reference lag a 10-ms frame).
std::vector<shiftSource> toneSources(const hxtest::tempDir& dir) {
  const std::string wav = dir.file("tone.wav"), f0ref = dir.file("tone.f0ref");
  const std::string raw = dir.file("tone.f32"), lags = dir.file("tone.ref");
  const std::string tone = " synth 0.7 square 150 gain -10 pad 0.4 0.4";
  EXPECT_EQ(run("sox -n -r 20000 -b 16 -D '" + wav + "'" + tone), 0);
  EXPECT_EQ(run("sox -n -r 16000 -e floating-point -b 32 -t raw '" + raw + "'" + tone), 0);
  {
    std::ofstream f(f0ref);
    for (int k = 0; k <= 100; ++k) f << (k * 0.015 > 0.42 && k * 0.015 < 1.08 ? 150 : 0) << "\n";
  }
  {
    std::ofstream f(lags);
    for (int j = 0; j < 150; ++j)
      f << ((j + 1) * 0.01 > 0.42 && (j + 1) * 0.01 < 1.08 ? 107 : 0) << "\n";
  }
  return {{"recording", wav, f0ref,
           [](int cents) {
             return static_cast<int>(std::lround(16000.0 / (150.0 * factorOf(cents))));
           }},
          {"corpus signal", raw, lags,
           [](int cents) { return static_cast<int>(std::lround(107.0 / factorOf(cents))); }}};
}

TEST(ShiftedRecording, ReferenceSoundAndTimingFollowTheShift) {
  if (!haveCommand("sox")) GTEST_SKIP() << "sox is not installed";
  hxtest::tempDir dir;
  const int shifts[] = {500, 900, 1200, -400, -700};
  for (const shiftSource& source : toneSources(dir)) {
    double lagBehind = 0.0;  // seconds, summed over the shifts, positive where sox's drift goes
    for (int cents : shifts) {
      SCOPED_TRACE(std::string(source.form) + ", cents " + std::to_string(cents));
      const std::string out =
          dir.file(std::string("copy") + source.form[0] + std::to_string(cents));
      ASSERT_EQ(run("'" + kSource + "/tools/corpus/shift-recording.sh' '" + out + "' '" +
                    source.signal + "' '" + source.reference + "' " + std::to_string(cents)),
                0);
      const double f0 = 150.0 * factorOf(cents);
      const std::vector<float> x = readRawFloats(out + ".f32");
      ASSERT_EQ(x.size(), 24000u);
      const std::vector<int> ref = readLags(out + ".ref");
      ASSERT_EQ(ref.size(), 150u);
      int voiced = 0;
      for (size_t j = 0; j < ref.size(); ++j) {
        if (ref[j] == 0) continue;
        EXPECT_EQ(ref[j], source.copyLag(cents)) << "frame " << j;
        ++voiced;
      }
      EXPECT_GE(voiced, 60);
      EXPECT_NEAR(periodicF0(x, 9600, 14400), f0, 0.02 * f0);
      // sox moves the tone by 11 to 32 ms for these shifts, earlier when raising; the copy is
      // moved back. What is left varies by up to a period with where sox splices the tone.
      const double offset = energyCentre(x) - 0.75;
      EXPECT_LT(std::fabs(offset), 0.010);
      lagBehind += cents > 0 ? offset : -offset;
    }
    EXPECT_LT(std::fabs(lagBehind / std::size(shifts)), 0.005) << source.form;
  }
}

}  // namespace
