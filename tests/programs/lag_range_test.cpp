// The range of pitch lags a run searches: chosen from the F0 range asked for, refused beyond
// the supported one, and on the widest range the F0 of voices from 52 to 700 Hz found with the
// shipped networks, while tones above the range's highest F0 are not taken for voices.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "generated_signals.h"
#include "programs/analysis.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

TEST(LagRangeFor, WidensTheDefaultRangeOnlyWhereTheRequestReachesBeyondIt) {
  const struct {
    f0Range asked;
    bool exact;
    pitchLagRange lags;
  } cases[] = {
      {kAnalysedRange, false, kDefaultPitchLagRange},
      {{100.0, 300.0}, false, kDefaultPitchLagRange},
      {{kSupportedFminHz, kSupportedFmaxHz}, false, kWidestPitchLagRange},
      {{60.0, 450.0}, false, {35, 280}},
      {{52.0, 300.0}, false, {40, 308}},
      {{57.0, 400.0}, false, {40, 281}},
      {{kSupportedFminHz, kSupportedFmaxHz}, true, kExactPitchLagRange},
  };
  for (const auto& c : cases) {
    const pitchLagRange got = lagRangeFor(c.asked, 16000, c.exact);
    EXPECT_EQ(got.lo, c.lags.lo) << c.asked.fminHz << " to " << c.asked.fmaxHz << " Hz";
    EXPECT_EQ(got.hi, c.lags.hi) << c.asked.fminHz << " to " << c.asked.fmaxHz << " Hz";
  }
}

TEST(LagRangeFor, RefusesRangesBeyondTheSupportedOneNamingIt) {
  const struct {
    f0Range asked;
    const char* message;
  } cases[] = {
      {{49.0, 300.0},
       "fmin: 49 Hz is below what the analysis covers: the supported range is 50 "
       "to 800 Hz"},
      {{100.0, 801.0},
       "fmax: 801 Hz is above what the analysis covers: the supported range is "
       "50 to 800 Hz"},
      {{300.0, 300.0}, "fmin: 300 Hz is not below fmax (300 Hz)"},
      {{NAN, 300.0}, "fmin: nan Hz is below"},
  };
  for (const auto& c : cases) {
    try {
      lagRangeFor(c.asked, 16000, false);
      ADD_FAILURE() << c.message << ": not refused";
    } catch (const harmexError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// harmex takes the range as options before its arguments; a refusal is one line, status 255,
// and nothing written.
TEST(HarmexRangeOptions, BadRangesAreRefusedInOneLineBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{"--fmin", "40"},
       "harmex: --fmin: 40 Hz is below what the analysis covers: the supported range is 50 to 800 "
       "Hz\n"},
      {{"--fmax=900"},
       "harmex: --fmax: 900 Hz is above what the analysis covers: the supported range is 50 to "
       "800 Hz\n"},
      {{"--fmin", "300", "--fmax", "200"}, "harmex: --fmin: 300 Hz is not below fmax (200 Hz)\n"},
      {{"--fmin", "low"}, "harmex: invalid value 'low' for --fmin: give a frequency in Hz\n"},
  };
  for (const auto& c : cases) {
    hxtest::tempDir dir;
    generated::writeText(fs::path(dir.path()) / "in.txt",
                         generated::caseSignal(generated::signalKind::twoComplexes, 16000));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"64", "in.txt", "out"});
    const programRun r = runProgram(dir.path(), HARMEX_BIN, args);
    EXPECT_EQ(r.status, 255) << c.line;
    EXPECT_EQ(r.err, c.line);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "out.64.pitch.dat")) << c.line;
  }
}

constexpr int kRate = 16000;

/// Harmonics up to 6 kHz (or a pure tone) of an F0 gliding linearly from f0Start to f0End Hz
/// over `seconds`, in light noise, on the 16-bit scale; f0 receives the F0 at every sample.
std::vector<float> voice(double f0Start, double f0End, double seconds, bool tone,
                         std::vector<double>* f0) {
  std::vector<double> x(static_cast<size_t>(seconds * kRate), 0.0);
  double phase = 0.0;
  f0->resize(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    (*f0)[i] = f0Start + (f0End - f0Start) * static_cast<double>(i) / x.size();
    if (tone) x[i] = 1500.0 * std::cos(phase);
    for (int h = 1; !tone && h * (*f0)[i] < 6000.0; ++h) x[i] += 500.0 * std::cos(h * phase);
    phase += 2.0 * M_PI * (*f0)[i] / kRate;
  }
  generated::addNoise(x, 50.0, 7);
  return std::vector<float>(x.begin(), x.end());
}

struct knownF0Case {
  const char* name;
  double f0Start, f0End, seconds;
  bool tone;
  f0Range asked;
  /// A voice: the share of its frames (from 100 ms on) voiced within 10 % of its F0, at
  /// least. A tone: its voiced frames, at most.
  double bound;
};

const f0Range kWidest{kSupportedFminHz, kSupportedFmaxHz};

// Bounds below the shares measured (in brackets) with the shipped networks of the widest range
// (the .wide files, trained on lags 20 to 320). Steady complexes of 650 and 700 Hz are found since
// the final pruning of a wider range removes only contours at its lowest lag (a limit of 25 lags
// removed them whole). Above 700 Hz the searches take a steady complex's double period (its
// contours at the period's lag come in pieces beside a steady sub-harmonic one); the track's
// guard gives such frames the period whose summary is as strong (750 Hz: 4 of 109 frames
// within 10 % without it, 780 Hz, a period of 20.5 samples midway between two lags, none).
const knownF0Case kKnownF0[] = {
    {"glide 60 to 700 Hz", 60.0, 700.0, 2.0, false, kWidest, 0.95},              // [1.0]
    {"steady 52 Hz", 52.0, 52.0, 1.2, false, kWidest, 0.95},                     // [1.0]
    {"steady 600 Hz", 600.0, 600.0, 1.2, false, kWidest, 0.95},                  // [1.0]
    {"steady 650 Hz", 650.0, 650.0, 1.2, false, kWidest, 0.95},                  // [1.0]
    {"steady 700 Hz", 700.0, 700.0, 1.2, false, kWidest, 0.95},                  // [1.0]
    {"glide 400 to 780 Hz", 400.0, 780.0, 1.2, false, kWidest, 0.85},            // [0.92]
    {"steady 750 Hz", 750.0, 750.0, 1.2, false, kWidest, 0.95},                  // [1.0]
    {"steady 720 Hz", 720.0, 720.0, 1.2, false, kWidest, 0.95},                  // [1.0]
    {"steady 780 Hz", 780.0, 780.0, 1.2, false, kWidest, 0.95},                  // [1.0]
    {"glide 100 to 300 Hz", 100.0, 300.0, 1.2, false, kWidest, 0.95},            // [1.0]
    {"900-Hz tone", 900.0, 900.0, 1.0, true, kWidest, 5},                        // [0 frames]
    {"450-Hz tone", 450.0, 450.0, 1.0, true, kAnalysedRange, 5},                 // [1 frame]
    {"900-Hz tone, default range", 900.0, 900.0, 1.0, true, kAnalysedRange, 5},  // [0 frames]
};

class KnownF0 : public ::testing::TestWithParam<knownF0Case> {};

TEST_P(KnownF0, TheTrackFindsVoicesWithinTheRangeAndNoTonesAboveIt) {
  const knownF0Case& c = GetParam();
  std::vector<double> f0;
  const std::vector<float> x = voice(c.f0Start, c.f0End, c.seconds, c.tone, &f0);
  const programSettings settings = settingsForF0Range(harmexSettings(), c.asked);
  if (settings.analysis.exact) GTEST_SKIP() << "the exact path searches lags 40 to 280 only";
  const f0Track track = analyseSamples(settings, 128, x, networkSource{}).track;
  int frames = 0, voiced = 0, within = 0;
  for (size_t j = 10; j < track.size(); ++j) {
    const size_t centre = (j + 1) * 160;
    if (centre >= f0.size()) break;
    ++frames;
    if (!track[j].voiced) continue;
    ++voiced;
    within += std::fabs(track[j].f0Hz - f0[centre]) <= 0.1 * f0[centre];
  }
  ASSERT_GT(frames, 50);
  if (c.tone) {
    EXPECT_LE(voiced, c.bound) << c.name;
  } else {
    EXPECT_GE(static_cast<double>(within) / frames, c.bound)
        << c.name << ": " << within << " of " << frames << " frames within 10 %, " << voiced
        << " voiced";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, KnownF0, ::testing::ValuesIn(kKnownF0),
                         [](const ::testing::TestParamInfo<knownF0Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p)) != 0) name += *p;
                           return name;
                         });

}  // namespace
