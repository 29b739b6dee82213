// Signals longer than the analysis span: where the segment boundaries fall, and result files
// of a segmented run that are exactly the segments' own results joined in frame order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "estimation/voiced_mask.h"
#include "periphery/gamma_tone.h"
#include "programs/analysis.h"
#include "programs/driver.h"
#include "run_program.h"

namespace {

constexpr int kRate = 16000;
constexpr int kShift = kRate / 100;

struct burst {
  double from, to;  ///< s
  double f0;        ///< Hz
};

/// Harmonic complexes over the given stretches in faint deterministic noise.
std::vector<float> bursts(double seconds, const std::vector<burst>& parts) {
  std::vector<float> x(static_cast<size_t>(seconds * kRate));
  std::uint32_t state = 12345;
  for (size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    double v = 5.0 * (static_cast<double>(state >> 16) / 65536.0 - 0.5);
    const double t = static_cast<double>(i) / kRate;
    for (const burst& b : parts)
      if (t >= b.from && t < b.to)
        for (int h = 1; h * b.f0 < 4000.0; ++h) v += 800.0 * std::cos(2.0 * M_PI * h * b.f0 * t);
    x[i] = static_cast<float>(v);
  }
  return x;
}

TEST(SegmentBoundaries, FallIntoPausesOrAtTheQuietestPoint) {
  struct boundaryCase {
    const char* name;
    std::vector<float> signal;
    int spanFrames;
    std::vector<std::pair<int, int>> allowed;  ///< frame range of each boundary
  };
  // A signal without pauses: a complex whose level dips around 0.7 s.
  std::vector<float> dip = bursts(1.6, {{0.0, 1.6, 180.0}});
  for (size_t i = 0; i < dip.size(); ++i)
    dip[i] *= static_cast<float>(0.05 + std::fabs(static_cast<double>(i) / kRate - 0.7));
  const boundaryCase cases[] = {
      {"short enough: one segment", bursts(0.8, {{0.1, 0.7, 150.0}}), 100, {}},
      {"pauses",
       bursts(2.5, {{0.0, 0.6, 150.0}, {0.9, 1.6, 200.0}, {1.9, 2.5, 120.0}}),
       100,
       {{62, 88}, {162, 188}}},
      {"no pause", dip, 100, {{68, 72}}},
  };
  for (const boundaryCase& c : cases) {
    const int n = static_cast<int>(c.signal.size());
    const std::vector<int> starts = segmentStarts(c.signal.data(), n, kRate, c.spanFrames);
    ASSERT_EQ(starts.size(), c.allowed.size() + 1) << c.name;
    EXPECT_EQ(starts[0], 0) << c.name;
    for (size_t s = 1; s < starts.size(); ++s) {
      EXPECT_GE(starts[s], c.allowed[s - 1].first) << c.name << ", boundary " << s;
      EXPECT_LE(starts[s], c.allowed[s - 1].second) << c.name << ", boundary " << s;
      EXPECT_LE(starts[s] - starts[s - 1], c.spanFrames) << c.name;
    }
    EXPECT_LE(n / kShift - starts.back(), c.spanFrames) << c.name;
  }
}

struct pitchTable {
  int numContour = 0;
  int numFrame = 0;
  std::vector<std::vector<int>> lags;
};

pitchTable parsePitch(const std::string& text) {
  std::istringstream in(text);
  pitchTable p;
  in >> p.numContour >> p.numFrame;
  p.lags.assign(p.numContour, std::vector<int>(p.numFrame));
  for (auto& row : p.lags)
    for (int& lag : row) in >> lag;
  return p;
}

std::string formatPitch(const pitchTable& p) {
  std::string s = std::to_string(p.numContour) + " " + std::to_string(p.numFrame) + "\n";
  for (const auto& row : p.lags) {
    for (int lag : row) s += std::to_string(lag) + " ";
    s += "\n";
  }
  return s;
}

class SegmentedRun : public ::testing::Test {
 protected:
  void SetUp() override { initialData(harmexSettings(), 64); }
  void TearDown() override { releaseAnalysis(); }
  /// Analyses x with the given span and writes "<name>.64.*" files; returns their base path.
  std::string analyse(const float* x, int n, int spanFrames, const std::string& name) {
    ::testing::internal::CaptureStdout();
    const std::string base = (dir / name).string();
    outputSet outputs;
    resultWriter results(outputs, 64, base.c_str(), (base + "c").c_str(), (base + "e").c_str());
    analyseInSegments(x, n, true, spanFrames, &results);
    results.finish();
    outputs.commit();
    ::testing::internal::GetCapturedStdout();
    return base;
  }
  hxtest::scopedEnv netDir{"HARMEX_NET_DIR", HARMEX_SOURCE_DIR "/net"};
  tempDir dir;
};

// Every segment analysed on its own, its contours shifted to its first frame and padded with
// unvoiced frames, gives the joined pitch file; masks and dumps are the segments' in order.
TEST_F(SegmentedRun, ResultFilesJoinTheSegmentsOwnResults) {
  const std::vector<float> x =
      bursts(2.5, {{0.0, 0.6, 150.0}, {0.9, 1.6, 200.0}, {1.9, 2.5, 120.0}});
  const int n = static_cast<int>(x.size());
  const int span = 100;
  const std::vector<int> starts = segmentStarts(x.data(), n, kRate, span);
  ASSERT_EQ(starts.size(), 3u);
  const std::string joinedBase = analyse(x.data(), n, span, "joined");

  pitchTable expected;
  expected.numFrame = n / kShift;
  std::string masks, corr, env;
  for (size_t s = 0; s < starts.size(); ++s) {
    const int from = starts[s] * kShift;
    const int to = s + 1 < starts.size() ? starts[s + 1] * kShift : n;
    const std::string part = analyse(x.data() + from, to - from, span, "part" + std::to_string(s));
    const pitchTable p = parsePitch(readWholeFile(part + ".64.pitch.dat"));
    ASSERT_GT(p.numContour, 0) << "segment " << s << " has voiced speech";
    for (const auto& row : p.lags) {
      std::vector<int> whole(expected.numFrame, 0);
      std::copy(row.begin(), row.end(), whole.begin() + starts[s]);
      expected.lags.push_back(whole);
    }
    expected.numContour += p.numContour;
    masks += readWholeFile(part + ".64.mask.dat");
    corr += readWholeFile(part + "c.64.dat");
    env += readWholeFile(part + "e.64.dat");
  }
  EXPECT_EQ(readWholeFile(joinedBase + ".64.pitch.dat"), formatPitch(expected));
  EXPECT_TRUE(readWholeFile(joinedBase + ".64.mask.dat") == masks);
  EXPECT_TRUE(readWholeFile(joinedBase + "c.64.dat") == corr);
  EXPECT_TRUE(readWholeFile(joinedBase + "e.64.dat") == env);
}

// The in-memory analysis is segmented as the programs are: its contours are the joined pitch
// file's, and each contour's mask lines the mask file's, in order.
TEST_F(SegmentedRun, InMemoryAnalysisGivesTheJoinedResult) {
  const std::vector<float> x =
      bursts(2.5, {{0.0, 0.6, 150.0}, {0.9, 1.6, 200.0}, {1.9, 2.5, 120.0}});
  const int n = static_cast<int>(x.size());
  const int span = 100;
  ASSERT_EQ(segmentStarts(x.data(), n, kRate, span).size(), 3u);
  const std::string base = analyse(x.data(), n, span, "joined");
  const pitchTable joined = parsePitch(readWholeFile(base + ".64.pitch.dat"));

  const harmexResult& r = analyseSamples(harmexSettings(), 64, x, networkSource{}, span).result;
  ASSERT_EQ(r.numFrame, joined.numFrame);
  ASSERT_EQ(r.numContour(), joined.numContour);
  for (int i = 0; i < r.numContour(); ++i) EXPECT_EQ(r.denseLags(i), joined.lags[i]);
  std::string masks;
  for (int i = 0; i < r.numContour(); ++i)
    for (int j = 0; j < r.numFrame; ++j) {
      if (r.lag(i, j) <= 0) continue;
      for (int c = 0; c < 64; ++c) {
        char value[32];
        std::snprintf(value, sizeof value, "%6.4f ", static_cast<double>(r.mask(i, j, c)));
        masks += value;
      }
      masks += "\n";
    }
  EXPECT_TRUE(readWholeFile(base + ".64.mask.dat") == masks);
}

/// A 6-s signal of voiced stretches and pauses: 8 segments at a span of 100 frames.
std::vector<float> manySegments() {
  std::vector<burst> parts;
  for (int k = 0; k < 8; ++k) parts.push_back({0.75 * k, 0.75 * k + 0.5, 110.0 + 15.0 * k});
  return bursts(6.0, parts);
}

// Segments analysed at once, on every share of the threads, give the files and the in-memory
// result of the segments analysed one after another, byte for byte, the ideal track included.
TEST_F(SegmentedRun, SegmentsAnalysedAtOnceGiveTheSequentialResults) {
  const std::vector<float> x = manySegments();
  const int n = static_cast<int>(x.size());
  const int span = 100;
  ASSERT_EQ(segmentStarts(x.data(), n, kRate, span).size(), 8u);
  {
    // An ideal track over the first half: segments get their shifted part of it, or none.
    std::string track;
    for (int j = 0; j < n / kShift / 2; ++j) track += j % 75 < 50 ? "120\n" : "0\n";
    FILE* f = std::fopen((dir / "ideal.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(track.c_str(), f);
    std::fclose(f);
    ::testing::internal::CaptureStdout();
    loadIdealPitch((dir / "ideal.txt").c_str());
    ::testing::internal::GetCapturedStdout();
  }
  const char* kinds[] = {".64.pitch.dat", ".64.mask.dat", "c.64.dat", "e.64.dat"};
  std::vector<std::string> sequential;
  analysisResult inMemory;
  std::vector<double> sequentialShares;  ///< the checkpoints of the in-memory analysis
  {
    const scopedAnalysisThreads one(1);
    const std::string base = analyse(x.data(), n, span, "sequential");
    for (const char* kind : kinds) sequential.push_back(readWholeFile(base + kind));
    inMemory = analyseSamples(harmexSettings(), 64, x, networkSource{}, span,
                              [&](double share) { sequentialShares.push_back(share); });
  }
  ASSERT_GT(parsePitch(sequential[0]).numContour, 8);
  for (int threads : {2, 3, 8}) {
    const scopedAnalysisThreads share(threads);
    const std::string base = analyse(x.data(), n, span, "at-once-" + std::to_string(threads));
    for (size_t k = 0; k < sequential.size(); ++k)
      EXPECT_TRUE(readWholeFile(base + kinds[k]) == sequential[k]) << kinds[k] << ", " << threads;
    std::vector<double> shares;
    const analysisResult r = analyseSamples(harmexSettings(), 64, x, networkSource{}, span,
                                            [&](double share) { shares.push_back(share); });
    EXPECT_EQ(shares, sequentialShares) << threads;
    ASSERT_EQ(r.result.numContour(), inMemory.result.numContour()) << threads;
    for (int i = 0; i < r.result.numContour(); ++i) {
      const resultContour& k = r.result.contours[i];
      const resultContour& expected = inMemory.result.contours[i];
      EXPECT_EQ(k.first, expected.first) << threads << ", contour " << i;
      EXPECT_EQ(k.lags, expected.lags) << threads << ", contour " << i;
      EXPECT_TRUE(k.masks == expected.masks) << threads << ", contour " << i;
    }
    ASSERT_EQ(r.track.size(), inMemory.track.size()) << threads;
    for (size_t j = 0; j < r.track.size(); ++j) {
      const f0Frame& a = r.track[j];
      const f0Frame& e = inMemory.track[j];
      EXPECT_TRUE(a.f0Hz == e.f0Hz && a.voiced == e.voiced && a.confidence == e.confidence)
          << threads << ", track frame " << j;
    }
  }
}

// A segment whose results cannot be taken ends the run there, with the error: no later
// segment is handed on and no worker is left waiting for its turn.
TEST_F(SegmentedRun, AFailureToTakeASegmentEndsTheRun) {
  const std::vector<float> x = manySegments();
  const featurePara params = makeFeaturePara(harmexSettings(), 64);
  analysisSettings settings = harmexSettings().analysis;
  settings.correlogramBlockFrames = kCorrelogramBlockFrames;
  for (int threads : {1, 4}) {
    const scopedAnalysisThreads share(threads);
    std::vector<int> taken;
    const auto take = [&](const voicedMask&, int firstFrame) {
      if (taken.size() == 2) throw std::runtime_error("disk full");
      taken.push_back(firstFrame);
    };
    segmentsAtOnce more;
    more.makeAnalyser = [&] {
      return segmentAnalyser{std::make_unique<voicedMask>(params, settings),
                             std::make_unique<gammaToneFilterBank>(params.gtPara)};
    };
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(analyseSegments(*TGroup, *AudiPery, x.data(), static_cast<int>(x.size()), true,
                                 100, 0, take, more),
                 std::runtime_error)
        << threads;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(taken.size(), 2u) << threads;
  }
}

}  // namespace

namespace {

// iterative's debug files of a segmented run: the correlogram of frame 100 (first segment) and
// the cross-channel rows of every frame, the same as the joined dump.
TEST(SegmentedIterative, DebugFilesCoverTheWholeSignal) {
  constexpr int kIterativeRate = 20000;
  constexpr int kSpan = 250;  // the first segment holds frame 100
  tempDir dir;
  hxtest::scopedWorkingDirectory cwd(dir.path());
  std::vector<float> x(static_cast<size_t>(6.0 * kIterativeRate));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(1000.0 * std::cos(0.05 * static_cast<double>(i)) *
                              (i % 20000 < 12000 ? 1.0 : 0.001));
  const int n = static_cast<int>(x.size());
  initialData(iterativeSettings(), 32);
  ::testing::internal::CaptureStdout();
  const std::vector<int> starts = segmentStarts(x.data(), n, kIterativeRate, kSpan);
  {
    outputSet outputs;
    resultWriter results(outputs, 32, nullptr, nullptr, nullptr, true);
    analyseInSegments(x.data(), starts[1] * (kIterativeRate / 100), false, kSpan, &results);
    outputs.commit();
  }
  const std::string firstSegmentCorrelogram = readWholeFile(dir / "test1.txt");
  outputSet outputs;
  resultWriter results(outputs, 32, nullptr, "corr", "env", true);
  analyseInSegments(x.data(), n, false, kSpan, &results);
  outputs.commit();
  ::testing::internal::GetCapturedStdout();
  releaseAnalysis();
  ASSERT_GT(starts.size(), 2u);
  EXPECT_TRUE(readWholeFile(dir / "test.txt") == readWholeFile(dir / "corr.32.dat"));
  EXPECT_FALSE(firstSegmentCorrelogram.empty());
  EXPECT_TRUE(readWholeFile(dir / "test1.txt") == firstSegmentCorrelogram);
}

}  // namespace
