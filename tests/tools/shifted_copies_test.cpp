// The pitch-shifted copies of the corpus (tools/corpus): a recording's copy must carry its
// reference F0 times the shift's factor, sound at that F0 and stay on the original time axis;
// the synthetic copies' praat reference must move by the same factor.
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

TEST(ShiftedRecording, ReferenceSoundAndTimingFollowTheShift) {
  if (!haveCommand("sox")) GTEST_SKIP() << "sox is not installed";
  hxtest::tempDir dir;
  // A recording as the fda ones come: 20 kHz, 1.5 s, here silence, a 150-Hz tone from 0.4 to
  // 1.1 s, silence; its laryngograph track one F0 every 15 ms.
  const std::string wav = dir.file("tone.wav"), f0ref = dir.file("tone.f0ref");
  ASSERT_EQ(run("sox -n -r 20000 -b 16 -D '" + wav + "' synth 0.7 square 150 gain -10 pad 0.4 0.4"),
            0);
  {
    std::ofstream f(f0ref);
    for (int k = 0; k <= 100; ++k) f << (k * 0.015 > 0.42 && k * 0.015 < 1.08 ? 150 : 0) << "\n";
  }
  const int shifts[] = {500, 900, 1200, -400, -700};
  double lagBehind = 0.0;  // seconds, summed over the shifts, positive where sox's drift goes
  for (int cents : shifts) {
    SCOPED_TRACE("cents " + std::to_string(cents));
    const std::string out = dir.file("copy" + std::to_string(cents));
    ASSERT_EQ(run("'" + kSource + "/tools/corpus/shift-recording.sh' '" + out + "' '" + wav +
                  "' '" + f0ref + "' " + std::to_string(cents)),
              0);
    const double f0 = 150.0 * factorOf(cents);
    const std::vector<float> x = readRawFloats(out + ".f32");
    ASSERT_EQ(x.size(), 24000u);
    const std::vector<int> ref = readLags(out + ".ref");
    ASSERT_EQ(ref.size(), 150u);
    const int lag = static_cast<int>(std::lround(16000.0 / f0));
    int voiced = 0;
    for (size_t j = 0; j < ref.size(); ++j) {
      if (ref[j] == 0) continue;
      EXPECT_EQ(ref[j], lag) << "frame " << j;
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
  EXPECT_LT(std::fabs(lagBehind / std::size(shifts)), 0.005);
}

}  // namespace
