// Resynthesis from masks: an all-ones mask returns the input, and a contour's mask over a
// mixture of two harmonic complexes keeps the complex it tracks.
#include "periphery/resynthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "export_cli.h"
#include "io/signal_input.h"
#include "periphery/cochleagram.h"
#include "support/temp_dir.h"
#include "tools/export_fixture.h"

namespace {

constexpr int kFs = 16000;
constexpr int kHop = kFs / 100;

/// A harmonic complex whose level rises and falls like a syllable, so that the frame weights
/// and the filters' time alignment both matter.
std::vector<float> syllable(int n) {
  std::vector<float> s = hxtest::harmonicComplex(123.0, 5000.0, 400.0, 0.0, n, kFs);
  for (int i = 0; i < n; ++i)
    s[i] *= static_cast<float>(0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * i / kFs));
  return s;
}

std::vector<float> readBack(const std::string& path) {
  int n = 0;
  testing::internal::CaptureStderr();
  float* s = readSignal(path.c_str(), kFs, false, &n);
  testing::internal::GetCapturedStderr();
  std::vector<float> v(s, s + n);
  delete[] s;
  return v;
}

int runExportArgs(std::vector<std::string> args) {
  args.insert(args.begin(), "harmex-export");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  const int status = runExport(static_cast<int>(args.size()), argv.data());
  testing::internal::GetCapturedStderr();
  return status;
}

}  // namespace

// The whole signal, edges included, comes back: the bank's summed power response is flat
// over the complex's 123 Hz to 5 kHz and the backward pass cancels every channel's phase.
// Floor: 40 dB for both channel counts (measured: 57 dB with 64, 59 dB with 128).
TEST(Resynthesis, AllOnesMaskReturnsInput) {
  const int n = 8000 + 37;  // not a whole number of frames
  const std::vector<float> input = syllable(n);
  for (int nChan : {64, 128}) {
    SCOPED_TRACE(nChan);
    const int numFrame = n / kHop;
    const maskResynthesiser synth(nChan, kFs);
    harmexResult ones = hxtest::emptyResult(nChan, numFrame, 1);
    std::fill(ones.contours[0].masks.begin(), ones.contours[0].masks.end(), 1.0f);
    const std::vector<float> out = synth.run(input, ones, {0});
    ASSERT_EQ(out.size(), input.size());
    EXPECT_GT(hxtest::snrDb(input, out, 0, n), 40.0);
    const harmexResult zeros = hxtest::emptyResult(nChan, numFrame, 1);
    for (float x : synth.run(input, zeros, {0})) ASSERT_EQ(x, 0.0f);
  }
}

// Two speech-like harmonic complexes (100 Hz and 155 Hz, harmonics falling 6 dB per octave)
// are mixed at about 0 dB; contour 0 carries the units where the first dominates, contour 1 the
// rest. Each contour's WAV is closer to its own complex than the mixture is, and both together
// give the mixture back.
TEST(Resynthesis, ContourMaskKeepsTheComplexItTracks) {
  const int n = 9600;
  const int nChan = 128;
  const int numFrame = n / kHop;
  const std::vector<float> low = hxtest::harmonicComplex(100.0, 4000.0, 3000.0, 1.0, n, kFs);
  const std::vector<float> high = hxtest::harmonicComplex(155.0, 4000.0, 3000.0, 1.0, n, kFs);
  std::vector<float> mix(n);
  for (int i = 0; i < n; ++i) mix[i] = low[i] + high[i];

  const cochleagram cgLow = computeCochleagram(low, nChan, kFs, numFrame);
  const cochleagram cgHigh = computeCochleagram(high, nChan, kFs, numFrame);
  harmexResult r = hxtest::emptyResult(nChan, numFrame, 2);
  for (int j = 0; j < numFrame; ++j) {
    r.contours[0].lags[j] = 160;
    r.contours[1].lags[j] = 103;
    for (int c = 0; c < nChan; ++c) {
      const size_t u = static_cast<size_t>(j) * nChan + c;
      const bool lowWins = cgLow.level[u] > cgHigh.level[u];
      r.contours[0].masks[u] = lowWins ? 1.0f : -1.0f;  // a unit taken away counts as outside
      r.contours[1].masks[u] = lowWins ? 0.0f : 1.0f;
    }
  }

  hxtest::tempDir dir;
  const std::string base = dir.file("mix");
  hxtest::writeResultFiles(base, r);
  hxtest::writeTextSignal(dir.file("mix.txt"), mix);
  for (int k : {0, 1})
    ASSERT_EQ(runExportArgs({"resynth", "-i", dir.file("mix.txt"), "-o",
                             dir.file("c" + std::to_string(k) + ".wav"), "--contour",
                             std::to_string(k), base}),
              0);
  ASSERT_EQ(runExportArgs({"resynth", "-i", dir.file("mix.txt"), "-o", dir.file("all.wav"), base}),
            0);

  const std::vector<float> got0 = readBack(dir.file("c0.wav"));
  const std::vector<float> got1 = readBack(dir.file("c1.wav"));
  const std::vector<float> all = readBack(dir.file("all.wav"));
  ASSERT_EQ(got0.size(), mix.size());
  // The complexes start at full level at sample 0; that onset's energy below 50 Hz lies
  // outside the bank, so the first and last 40 ms are left out.
  const size_t edge = 4 * kHop;
  const double inLow = hxtest::snrDb(low, mix, edge, n - edge);
  const double inHigh = hxtest::snrDb(high, mix, edge, n - edge);
  // Floor: 5 dB of improvement for each complex (measured: 7.4 dB; units of 20 ms cannot
  // split the unresolved harmonics above about 1 kHz).
  EXPECT_GT(hxtest::snrDb(low, got0, edge, n - edge) - inLow, 5.0);
  EXPECT_GT(hxtest::snrDb(high, got1, edge, n - edge) - inHigh, 5.0);
  EXPECT_GT(hxtest::snrDb(mix, all, edge, n - edge), 40.0);
}

// Each contour's resynthesis made in the one pass of runEach, in batches of a stretch of the
// signal at a time, equals its resynthesis alone: contours at the signal's start and end (whose
// weights reach beyond it), overlapping ones, one with a gap and one never positive.
TEST(Resynthesis, EachContourInOnePassEqualsItsResynthesisAlone) {
  const int n = 16000 + 77;
  const int nChan = 64;
  const int numFrame = n / kHop;
  const std::vector<float> input = syllable(n);
  harmexResult r;
  r.nChan = nChan;
  r.numFrame = numFrame;
  const struct {
    int first, end;
  } spans[] = {{0, 20}, {15, 60}, {40, 41}, {70, numFrame}, {30, 90}, {50, 55}};
  for (const auto& s : spans) {
    resultContour k;
    k.first = s.first;
    for (int j = s.first; j < s.end; ++j) {
      k.lags.push_back(j % 17 == 5 ? 0 : 120);
      for (int c = 0; c < nChan; ++c)
        k.masks.push_back(k.lags.back() == 0 ? 0.0f : (c + j) % 3 == 0 ? -1.0f : 0.25f * (c % 5));
    }
    r.contours.push_back(k);
  }
  std::fill(r.contours[5].masks.begin(), r.contours[5].masks.end(), -1.0f);
  const maskResynthesiser synth(nChan, kFs);
  std::vector<int> all(r.numContour());
  for (int i = 0; i < r.numContour(); ++i) all[i] = i;
  for (long batch : {kResynthesisBatchSamples, 3000L}) {
    SCOPED_TRACE(batch);
    std::vector<int> order;
    synth.runEach(
        input, r, all,
        [&](int i, const std::vector<float>& each) {
          order.push_back(i);
          const std::vector<float> alone = synth.run(input, r, {i});
          ASSERT_EQ(each.size(), alone.size());
          double worst = 0.0;
          for (size_t m = 0; m < alone.size(); ++m)
            worst = std::max(worst, std::fabs(static_cast<double>(each[m]) - alone[m]));
          EXPECT_LT(worst, 1e-3) << "contour " << i;
        },
        batch);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, all);
  }
}
