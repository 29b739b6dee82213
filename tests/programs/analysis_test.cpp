// The in-memory analysis: the same contours and masks as the programs' run sequence on the same
// samples, and its networks from the programs' search before its extra directories.
#include "programs/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "estimation/track_edges.h"
#include "programs/driver.h"
#include "support/installed_search.h"
#include "support/net_fixture.h"
#include "support/temp_dir.h"

namespace {

using hxtest::scopedEnv;
using hxtest::scopedWorkingDirectory;
using hxtest::tempDir;

// Runs analyseSamples on synthetic signals and checks it against independent references: the
// driver's initialData and computeData sequence, extendVoicedEdges applied by hand, or a second
// run with other arguments. The signals come from fixed random seeds, so compared runs see the
// same samples and results can be tested for equality. Which networks are used depends on
// HARMEX_NET_DIR and the working directory, so scoped objects set these and must outlive the calls
// they are meant for. The remaining tests cover refusals and the progress callback.
const std::string kShippedNetworks = std::string(HARMEX_SOURCE_DIR) + "/net";

/// Two harmonic complexes (110 and 240 Hz) in noise, 16-bit scale, 16000 Hz.
std::vector<float> twoVoices(double seconds) {
  const int n = static_cast<int>(seconds * 16000);
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0.0, 80.0);
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    double v = noise(rng);
    // Harmonics stop below 7000 Hz: 63 of them for 110 Hz (6930 Hz) and 29 for 240 Hz (6960 Hz).
    for (double f0 : {110.0, 240.0})
      for (int h = 1; h * f0 < 7000.0; ++h)
        v += 2500.0 / h * std::cos(2.0 * M_PI * h * f0 * i / 16000);
    x[i] = static_cast<float>(v);
  }
  return x;
}

/// Writes samples as text that reads back to the same floats.
void writeText(const std::string& path, const std::vector<float>& x) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // A failed assertion returns from this helper only; the calling test carries on.
  ASSERT_NE(f, nullptr);
  // Nine significant digits are enough to identify any float, so the driver reads the very samples
  // that analyseSamples gets in memory.
  for (float v : x) std::fprintf(f, "%.9g\n", static_cast<double>(v));
  std::fclose(f);
}

/// The contours of the programs' run sequence, read from the driver's objects.
analysisResult driverResult(const std::string& path, int nChan) {
  const programSettings& s = harmexSettings();
  initialData(s, nChan);
  computeData(s, path.c_str(), true);
  // The result is taken from the global TGroup and AudiPery, so this has to come before
  // releaseAnalysis.
  const analysisResult r = resultOf(*TGroup, *AudiPery);
  releaseAnalysis();
  return r;
}

class InMemoryAnalysis : public ::testing::TestWithParam<int> {};

TEST_P(InMemoryAnalysis, GivesTheContoursAndMasksOfTheProgramsRunSequence) {
  const int nChan = GetParam();
  tempDir dir;
  const scopedEnv nets("HARMEX_NET_DIR", kShippedNetworks.c_str());
  const std::vector<float> x = twoVoices(0.6);
  writeText(dir.file("in.txt"), x);
  const analysisResult expected = driverResult(dir.file("in.txt"), nChan);
  const analysisResult r = analyseSamples(harmexSettings(), nChan, x, networkSource{});
  // Without this, two empty results would compare equal and the test would prove nothing.
  ASSERT_GE(expected.result.numContour(), 2);
  EXPECT_EQ(r.result.nChan, nChan);
  EXPECT_EQ(r.sampFreq, 16000);
  EXPECT_EQ(r.result.numFrame, expected.result.numFrame);
  EXPECT_TRUE(r.result.contours == expected.result.contours);
  ASSERT_EQ(r.channelFrequencies.size(), static_cast<size_t>(nChan));
  EXPECT_NEAR(r.channelFrequencies.front(), 50.0f, 0.5f);
  EXPECT_NEAR(r.channelFrequencies.back(), 8000.0f, 8.0f);
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, InMemoryAnalysis, ::testing::Values(64, 128));

constexpr double kSyllableF0 = 140.0;

/// Syllables of a 140-Hz voice (harmonics to 4 kHz falling 6 dB per octave) in white noise at
/// 16-bit scale: 0.3 s long with 80-ms raised-cosine onsets and offsets, 0.2 s apart; voiced:
/// per 10-ms frame, whether the voice sounds at the frame's centre.
void syllables(std::vector<float>* x, std::vector<bool>* voiced) {
  // In samples: five syllables of 4800 with gaps of 3200 before, between and after them make 5 *
  // 8000 + 3200 = 43200, or 2.7 s.
  constexpr int kRate = 16000, kSyllable = 4800, kGap = 3200, kRamp = 1280, kCount = 5;
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 150.0);
  const int n = kCount * (kSyllable + kGap) + kGap;
  std::vector<double> gain(n, 0.0);
  for (int s = 0; s < kCount; ++s)
    for (int i = 0; i < kSyllable; ++i) {
      // Distance to the nearer end of the syllable, so one formula shapes both onset and offset: 0
      // at either end gives gain 0, 640 gives 0.5, and 1280 or more gives 1.
      const int edge = std::min(i, kSyllable - 1 - i);
      gain[kGap + s * (kSyllable + kGap) + i] =
          edge >= kRamp ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / kRamp);
    }
  x->resize(n);
  for (int i = 0; i < n; ++i) {
    double v = 0.0;
    for (int h = 1; h * kSyllableF0 < 4000.0; ++h)
      v += 3000.0 / h * std::sin(2.0 * M_PI * h * kSyllableF0 * i / kRate);
    (*x)[i] = static_cast<float>(gain[i] * v + noise(rng));
  }
  // Frame j is centred on sample (j + 1) * 160. The first syllable starts at sample 3200 with gain
  // 0, so frame 19 is still unvoiced and frames 20 to 48 are voiced. Flags are appended, so the
  // vector must come in empty.
  for (int j = 0; (j + 1) * 160 < n; ++j) voiced->push_back(gain[(j + 1) * 160] > 0.0);
}

// The analysis grows the selector's voiced runs by the edge weights it finds beside the
// networks: its track is the ungrown one with extendVoicedEdges applied, its confidence the
// same, and on syllables that fade in and out the frames grown lie where the voice sounds and
// carry its F0.
TEST(InMemoryAnalysisTrack, GrowsTheVoicedRunsByTheShippedEdgeWeights) {
  const scopedEnv nets("HARMEX_NET_DIR", kShippedNetworks.c_str());
  std::vector<float> x;
  std::vector<bool> voice;
  syllables(&x, &voice);
  const programSettings& settings = harmexSettings();
  // Filled by the first run with the track and periods that extendVoicedEdges needs, so the growth
  // can be repeated outside the analysis.
  trackEdgeInputs inputs;
  const analysisResult ungrown =
      analyseSamples(settings, 128, x, networkSource{}, kAnalysisSpanFrames, analysisCheckpoint(),
                     segmentObserver(), true, nullptr, &inputs);
  const analysisResult grown = analyseSamples(settings, 128, x, networkSource{});
  // The loop below indexes both tracks with one j, so a length mismatch has to end the test here.
  ASSERT_EQ(inputs.track.size(), grown.track.size());
  const f0Track expected = extendVoicedEdges(inputs.track, inputs.periods,
                                             readEdgeWeights(kShippedNetworks + "/edges.dat", 128),
                                             settings.analysis.lagRange, settings.sampFreq);
  int added = 0;
  for (size_t j = 0; j < grown.track.size(); ++j) {
    EXPECT_EQ(grown.track[j].f0Hz, expected[j].f0Hz) << j;
    EXPECT_EQ(grown.track[j].confidence, ungrown.track[j].confidence) << j;
    // Only frames that the growth turned voiced are held to the known voice; the selector's own
    // voiced frames are not judged here.
    if (!grown.track[j].voiced || ungrown.track[j].voiced) continue;
    ++added;
    // The track may have more frames than the 269 flags made by syllables, so the index is checked
    // before voice is read.
    EXPECT_TRUE(j < voice.size() && voice[j]) << "frame " << j << " grown where no voice sounds";
    EXPECT_NEAR(grown.track[j].f0Hz / kSyllableF0, 1.0, 0.1) << "frame " << j;
  }
  // The checks on grown frames are skipped when nothing grows, so a minimum count keeps the test
  // from passing that way.
  EXPECT_GE(added, 3) << "the fading syllables' ends are not grown";
}

TEST(InMemoryAnalysisNetworks, ExtraDirectoriesServeOnlyWhatTheProgramsSearchDoesNotFind) {
  tempDir work, fixture, empty;
  ASSERT_TRUE(hxtest::writeNetworkDirectory(fixture.path(), 128));
  const scopedWorkingDirectory inWork(work.path());
  const std::vector<float> x = twoVoices(0.3);
  // The empty directory comes first, so the fallback works only if the search moves on to the next
  // extra directory.
  const networkSource shippedAsExtra{{empty.path(), kShippedNetworks}};
  analysisResult named, fallback;
  {
    // While HARMEX_NET_DIR names the fixture networks, adding the shipped ones as an extra must
    // leave the contours unchanged.
    const scopedEnv nets("HARMEX_NET_DIR", fixture.path().c_str());
    named = analyseSamples(harmexSettings(), 128, x, shippedAsExtra);
    EXPECT_TRUE(named.result.contours ==
                analyseSamples(harmexSettings(), 128, x, networkSource{}).result.contours);
  }
  const scopedEnv noNets("HARMEX_NET_DIR", nullptr);
  const hxtest::installedSearch installedOnly;
  // If the normal search already finds su.dat, the extra directories are never needed and the
  // fallback can't be tested.
  if (std::FILE* installed = std::fopen(findNetworkFile("su.dat").c_str(), "rb")) {
    std::fclose(installed);
    GTEST_SKIP() << "networks are installed on this machine: the search always finds them";
  }
  fallback = analyseSamples(harmexSettings(), 128, x, shippedAsExtra);
  // Set only after the fallback run, to make the reference: the same shipped networks, now found
  // through the environment.
  const scopedEnv shipped("HARMEX_NET_DIR", kShippedNetworks.c_str());
  EXPECT_TRUE(fallback.result.contours ==
              analyseSamples(harmexSettings(), 128, x, networkSource{}).result.contours);
  // Shows that fixture and shipped networks give different contours on this signal, without which
  // the equalities above couldn't tell which set was used.
  EXPECT_FALSE(fallback.result.contours == named.result.contours);
}

TEST(InMemoryAnalysisNetworks, NoNetworksAnywhereIsRefusedNamingTheFirstPlaceSearched) {
  tempDir work, empty;
  // The expected place, net//su.dat, is a relative path, so the test moves to an empty directory
  // where it can't exist.
  const scopedWorkingDirectory inWork(work.path());
  const scopedEnv nets("HARMEX_NET_DIR", empty.path().c_str());
  const hxtest::installedSearch installedOnly;
  if (std::FILE* installed = std::fopen(findNetworkFile("su.dat").c_str(), "rb")) {
    std::fclose(installed);
    GTEST_SKIP() << "networks are installed on this machine: the search always finds them";
  }
  try {
    analyseSamples(harmexSettings(), 128, twoVoices(0.1), networkSource{{empty.path()}});
    FAIL() << "analysed without networks";
  } catch (const harmexError& e) {
    EXPECT_NE(e.fullText().find("net//su.dat"), std::string::npos) << e.fullText();
  }
}

TEST(InMemoryAnalysisRefusals, AChannelCountWithoutNetworksIsRefusedWithTheProgramsMessage) {
  const scopedEnv nets("HARMEX_NET_DIR", kShippedNetworks.c_str());
  try {
    analyseSamples(harmexSettings(), 100, twoVoices(0.1), networkSource{});
    FAIL() << "analysed with 100 channels";
  } catch (const harmexError& e) {
    // The whole message is compared, so any change to its wording or to the listed channel counts
    // must be made here too.
    EXPECT_STREQ(e.what(), "harmex: channel count '100' not supported: use 64 or 128");
  }
}

TEST(InMemoryAnalysisCheckpoints, ReportRisingSharesSilentlyAndStopTheAnalysisWhenTheyThrow) {
  const scopedEnv nets("HARMEX_NET_DIR", kShippedNetworks.c_str());
  const std::vector<float> x = twoVoices(1.2);
  // 1.2 s at 160 samples per frame is 120 frames, more than one span of 100 holds.
  const int span = 100;  // frames: two segments of the 120
  ASSERT_EQ(segmentStarts(x.data(), static_cast<int>(x.size()), 16000, span).size(), 2u);
  std::vector<double> shares;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const analysisResult r = analyseSamples(harmexSettings(), 64, x, networkSource{}, span,
                                          [&](double share) { shares.push_back(share); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Observing progress must not alter the outcome, so the same run without a callback has to give
  // equal contours.
  EXPECT_TRUE(r.result.contours ==
              analyseSamples(harmexSettings(), 64, x, networkSource{}, span).result.contours);
  // Every block of 32 frames and every pass of each segment, and each segment's end.
  ASSERT_GE(shares.size(), 2u * (50 / 32 + 2));
  // Equal neighbours pass this check; only a share that falls fails it.
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_GT(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  // With two segments, the end of the first is the halfway point, and it must be reported exactly
  // once.
  EXPECT_EQ(std::count(shares.begin(), shares.end(), 0.5), 1);

  // A type local to this test, so EXPECT_THROW is met only if the callback's own exception comes
  // through unchanged.
  struct stopped {};
  int calls = 0;
  EXPECT_THROW(analyseSamples(harmexSettings(), 64, x, networkSource{}, span,
                              [&](double) {
                                if (++calls == 3) throw stopped{};
                              }),
               stopped);
  // The count stays at the throwing call, so no checkpoint is reported after the analysis has been
  // stopped.
  EXPECT_EQ(calls, 3);
}

}  // namespace
