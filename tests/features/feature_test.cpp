// Feature store layout and the correlogram, envelope correlogram, zero-crossing and
// cross-channel features computed into it.
#include "features/feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/filter.h"
#include "dsp/tool.h"
#include "feature_fixture.h"
#include "features/correlogram.h"

namespace {

/// Reference correlogram row of x for one frame, straight from the definition in double
/// precision: the mean product of the window (ending at nEnd) with the same window l samples
/// earlier, scaled by sqrt(E0 / (El + 1e-5)); samples outside the signal are 0.
std::vector<double> directAcf(const std::vector<float>& x, int frame, int frameLen, int maxLag) {
  const int nEnd = ((frame + 2) * frameLen) / 2 - 1;
  auto at = [&](int i) { return i >= 0 && i < static_cast<int>(x.size()) ? double(x[i]) : 0.0; };
  // la and lb move the two windows back from nEnd. With frameLen 320, frame 0 and a lag of 10,
  // samples 319 to 0 meet samples 309 to -10, and the ten products before the signal count as 0
  // while the divisor stays 320.
  auto meanProduct = [&](int la, int lb) {
    double s = 0.0;
    for (int m = 0; m < frameLen; ++m) s += at(nEnd - m - la) * at(nEnd - m - lb);
    return s / frameLen;
  };
  const double e0 = meanProduct(0, 0);
  std::vector<double> r(maxLag);
  // In a silent window e0 is 0 and the added 1e-5 keeps the quotient defined, so the row is 0
  // without a special case.
  for (int l = 0; l < maxLag; ++l)
    r[l] = meanProduct(0, l) * std::sqrt(e0 / (meanProduct(l, l) + 1e-5));
  return r;
}

std::vector<float> envelopeOf(const std::vector<float>& x, int sampFreq) {
  const float fs = static_cast<float>(sampFreq);
  // These figures must stay in step with analysisParams: 500 is 450 + 50, 400 is 450 - 50 and 40
  // is twice the transition width of 20. If the parameters change there alone, the envelope rows
  // no longer match this reference.
  filter envFilter(500.0f / fs, 400.0f / fs, 40.0f / fs, sampFreq, 0);
  std::vector<float> rectified(x.size()), env(x.size());
  // Half-wave rectification comes before the filter; the envelope is the smoothed positive half of
  // the response.
  for (size_t i = 0; i < x.size(); ++i) rectified[i] = std::max(x[i], 0.0f);
  envFilter.filtering(rectified.data(), env.data(), static_cast<int>(x.size()));
  return env;
}

// Negative zero passes as zero, while a NaN fails the comparison and so fails the check. An empty
// range passes.
bool allZero(const float* v, int n) {
  return std::all_of(v, v + n, [](float x) { return x == 0.0f; });
}

struct storeCase {
  int sampFreq;
  int nChan;
  int numSample;
  int frameLen, maxLag, fftOrder, fftLen, numFrame;
};

TEST(FeatureStore, SizesFollowTheRateAndUnusedLagsAndChannelsStayZero) {
  // The window is 20 ms and the lags span 15 ms. At 16000 Hz that is 320 and 240, and 4950 / 160
  // gives 30 whole frames; at 20000 Hz it is 400 and 300, and 2199 / 200 gives 10. Window plus
  // lags is 560 or 700, which 512 points could not hold and 1024 can.
  const storeCase cases[] = {
      {16000, 64, 4950, 320, 240, 10, 1024, 30},
      {20000, 3, 2199, 400, 300, 10, 1024, 10},
  };
  for (const storeCase& k : cases) {
    SCOPED_TRACE(k.sampFreq);
    const std::vector<float> noise = gaussianNoise(k.numSample, 7, 300.0f);
    lentResponses responses(k.sampFreq, std::vector<std::vector<float>>(k.nChan, noise));
    feature f(analysisParams(k.nChan, k.sampFreq), analysisOptions(false));
    f.computeFeature(responses.bank(), k.numSample, 0);

    EXPECT_EQ(f.frameLen, k.frameLen);
    EXPECT_EQ(f.maxLag, k.maxLag);
    EXPECT_EQ(f.fftOrder, k.fftOrder);
    EXPECT_EQ(f.fftLen, k.fftLen);
    ASSERT_EQ(f.numFrame, k.numFrame);
    EXPECT_EQ(f.featAllocated, 1);
    // The arrays have fixed capacities whatever the rate and channel count, so the tail beyond the
    // used part is checked for zeros as well.
    const int unusedLags = kFeatureLagCapacity - k.maxLag;
    const int unusedChans = kMaxChannel - k.nChan;
    for (int j = 0; j < f.numFrame; ++j) {
      const frameFeature& ff = f.featureData[j];
      for (int c = 0; c < k.nChan; ++c) {
        ASSERT_TRUE(allZero(ff.acf[c] + k.maxLag, unusedLags)) << "frame " << j << " chan " << c;
        ASSERT_TRUE(allZero(ff.envAcf[c] + k.maxLag, unusedLags)) << "frame " << j;
        ASSERT_GT(ff.acf[c][0], 0.0f);
      }
      for (int c = k.nChan; c < kMaxChannel; ++c) {
        ASSERT_TRUE(allZero(ff.acf[c], kFeatureLagCapacity)) << "frame " << j << " chan " << c;
        ASSERT_TRUE(allZero(ff.envAcf[c], kFeatureLagCapacity)) << "frame " << j << " chan " << c;
      }
      for (const float* field : {ff.crossCorr, ff.envCrossCorr, ff.acfZeroCross, ff.envZeroCross})
        ASSERT_TRUE(allZero(field + k.nChan, unusedChans));
      // Every channel carries the same response: adjacent rows are identical.
      for (int c = 0; c + 1 < k.nChan; ++c) {
        EXPECT_NEAR(ff.crossCorr[c], 1.0f, 1e-6f);
        EXPECT_NEAR(ff.envCrossCorr[c], 1.0f, 1e-6f);
      }
      // The last channel in use has no neighbour above it, so its cross values stay 0 even though
      // all responses are equal.
      EXPECT_EQ(ff.crossCorr[k.nChan - 1], 0.0f);
      EXPECT_EQ(ff.envCrossCorr[k.nChan - 1], 0.0f);
    }
  }
}

// 159 samples are one short of the 160-sample hop, so there is no frame, yet the store still
// counts as allocated.
TEST(FeatureStore, SignalShorterThanOneFrameGivesAnEmptyStore) {
  lentResponses responses(16000, {gaussianNoise(159, 3, 100.0f), gaussianNoise(159, 4, 100.0f)});
  feature f(analysisParams(2, 16000), analysisOptions(false));
  f.computeFeature(responses.bank(), 159, 0);
  EXPECT_EQ(f.numFrame, 0);
  EXPECT_EQ(f.featAllocated, 1);
}

/// Collects the rows of every block as the later stages see them.
class blockRecorder : public feature {
 public:
  using feature::feature;
  // Rows are copied out, because with small blocks the store holds a few frames at a time and its
  // slots are used again for later ones.
  std::vector<frameFeature> rows;

 protected:
  // The numbers passed in count frames of the signal, not slots of the store; frameRows finds the
  // rows belonging to a frame number.
  void framesReady(int first, int count) override {
    for (int j = first; j < first + count; ++j) rows.push_back(frameRows(j));
  }
};

// Rows made a block of frames at a time (with threads over the channels) are the rows of the
// whole store, and so are the cross-channel values kept for every frame.
TEST(FeatureStore, BlocksOfFramesGiveTheWholeStoreByteForByte) {
  const int rate = 16000;
  // 4321 samples make 27 frames, so blocks of 7 give three full blocks and a last one of 6.
  const int n = 4321;
  std::vector<float> x = sineWave(n, 91.0, 800.0f);
  const std::vector<float> noise = gaussianNoise(n, 9, 300.0f);
  for (int i = 0; i < n; ++i) x[i] += noise[i];
  for (bool exact : {true, false}) {
    SCOPED_TRACE(pathName(exact));
    const featurePara params = analysisParams(12, rate);
    gammaToneFilterBank bank(params.gtPara);
    for (int c = 0; c < 12; ++c) bank.filtering(x.data(), n, c);
    blockRecorder whole(params, analysisOptions(false, exact));
    whole.computeFeature(&bank, n, 0);
    analysisSettings blocked = analysisOptions(false, exact);
    blocked.correlogramBlockFrames = 7;
    blockRecorder inBlocks(params, blocked);
    inBlocks.computeFeature(&bank, n, 0);
    // Confirms that the store really held 7 frames, since a store of all 27 would pass the
    // comparisons below without testing blocks.
    ASSERT_EQ(inBlocks.featureFrames, 7);
    ASSERT_EQ(inBlocks.rows.size(), static_cast<size_t>(whole.numFrame));
    ASSERT_EQ(whole.rows.size(), static_cast<size_t>(whole.numFrame));
    // Whole structures are compared, unused lags and channels included, so values left behind by
    // an earlier block would show up too.
    EXPECT_EQ(std::memcmp(inBlocks.rows.data(), whole.rows.data(),
                          sizeof(frameFeature) * whole.rows.size()),
              0);
    EXPECT_EQ(std::memcmp(inBlocks.crossData.data(), whole.crossData.data(),
                          sizeof(frameCross) * whole.crossData.size()),
              0);
  }
}

/// The rows of every channel and frame the plain way: each channel's response and envelope
/// filtered over the whole signal, then the rows of its frames in order.
std::vector<frameFeature> wholeSignalRows(const feature& f, gammaToneFilterBank& bank,
                                          const std::vector<float>& x, bool exact) {
  // f must already have computed its features: the frame count, envelope filter and geometry are
  // taken from it.
  const int n = static_cast<int>(x.size());
  std::vector<frameFeature> rows(static_cast<size_t>(f.numFrame));
  std::vector<float> rectified(x.size()), env(x.size());
  for (int c = 0; c < f.nChan; ++c) {
    // As a side effect, bank.response[c] now holds the whole filtered signal, and it stays there
    // after this function returns.
    bank.filtering(x.data(), n, c);
    for (int i = 0; i < n; ++i)
      rectified[i] = bank.response[c][i] > 0.0f ? bank.response[c][i] : 0.0f;
    f.envFilter->filtering(rectified.data(), env.data(), n);
    // The envelope and the response have a scratch each, new for every channel, so a scratch meets
    // the frames of one signal only, in rising order.
    correlogramScratch envScratch, respScratch;
    for (int j = 0; j < f.numFrame; ++j) {
      frameFeature& ff = rows[j];
      correlogramRow(exact, env.data(), f.geometry(), j, envScratch, ff.envAcf[c]);
      ff.envZeroCross[c] = zeroCross(ff.envAcf[c], f.maxLag);
      correlogramRow(exact, bank.response[c], f.geometry(), j, respScratch, ff.acf[c]);
      ff.acfZeroCross[c] = zeroCross(ff.acf[c], f.maxLag);
    }
  }
  return rows;
}

// Only the channels and lags in use are compared, bit for bit for the rows and by value for the
// zero crossings. The cross-channel values are left out, since wholeSignalRows does not fill them.
bool sameRows(const frameFeature& a, const frameFeature& b, int nChan, int maxLag) {
  for (int c = 0; c < nChan; ++c)
    if (std::memcmp(a.acf[c], b.acf[c], sizeof(float) * maxLag) != 0 ||
        std::memcmp(a.envAcf[c], b.envAcf[c], sizeof(float) * maxLag) != 0 ||
        a.acfZeroCross[c] != b.acfZeroCross[c] || a.envZeroCross[c] != b.envZeroCross[c])
      return false;
  return true;
}

// The filterbank and the envelope streamed through the frames, block by block of frames with
// only the stretches still to be read held, give the rows of the whole signal filtered at
// once, byte for byte: signals shorter than one overlap-save block of the envelope and longer
// than several, block sizes from one frame on, both rates; and so do responses held whole.
TEST(SignalPath, StreamedFeaturesEqualThoseOfTheWholeSignalFilteredAtOnce) {
  struct streamCase {
    int rate;
    int nChan;
    int numSample;
    int blockFrames;
  };
  // 30000 samples at 16000 Hz make 187 frames, five blocks of 32 and a rest of 27. 5000 samples
  // make 31 frames, four blocks of 7 and a rest of 3. 480 samples make 3 frames, fewer than one
  // block.
  const streamCase cases[] = {
      {16000, 20, 30000, 32}, {16000, 3, 5000, 7},  {20000, 5, 21001, 3},
      {16000, 2, 480, 32},    {20000, 4, 14000, 0},
  };
  for (const streamCase& k : cases) {
    std::vector<float> x = sineWave(k.numSample, 87.0, 900.0f);
    const std::vector<float> noise = gaussianNoise(k.numSample, 17, 250.0f);
    for (int i = 0; i < k.numSample; ++i) x[i] += noise[i];
    const featurePara params = analysisParams(k.nChan, k.rate);
    for (bool exact : {true, false}) {
      SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << k.numSample << " samples, blocks of "
                                      << k.blockFrames << ", " << pathName(exact));
      analysisSettings options = analysisOptions(false, exact);
      options.correlogramBlockFrames = k.blockFrames;
      gammaToneFilterBank bank(params.gtPara);
      blockRecorder streamed(params, options);
      streamed.computeFeature(bank, x.data(), k.numSample, 0);
      // There are 100 frames per second at both rates, rounded down: 21001 samples at 20000 Hz
      // give 105.
      ASSERT_EQ(streamed.numFrame, k.numSample * 100 / k.rate);
      ASSERT_EQ(streamed.rows.size(), static_cast<size_t>(streamed.numFrame));
      // This has to run between the two computations: it needs the sizes set by the streamed run,
      // and it leaves in the bank the whole responses that the held run below reads.
      const std::vector<frameFeature> whole = wholeSignalRows(streamed, bank, x, exact);
      for (int j = 0; j < streamed.numFrame; ++j)
        ASSERT_TRUE(sameRows(streamed.rows[j], whole[j], k.nChan, streamed.maxLag))
            << "frame " << j;

      blockRecorder held(params, options);
      held.computeFeature(&bank, k.numSample, 0);
      ASSERT_EQ(held.rows.size(), streamed.rows.size());
      for (int j = 0; j < streamed.numFrame; ++j)
        ASSERT_TRUE(sameRows(held.rows[j], whole[j], k.nChan, streamed.maxLag)) << "frame " << j;
      // The reference has no cross-channel values, so the two runs are checked against each other,
      // over every frame.
      EXPECT_EQ(std::memcmp(held.crossData.data(), streamed.crossData.data(),
                            sizeof(frameCross) * streamed.crossData.size()),
                0);
    }
  }
}

TEST(FeatureStore, RecomputingResizesTheStoreAndKeepsNothingFromTheLastSignal) {
  const int rate = 16000;
  const std::vector<float> noise = gaussianNoise(6400, 11, 500.0f);
  const std::vector<float> tone = sineWave(6400, 73.0, 800.0f);
  feature reused(analysisParams(2, rate), analysisOptions(false));
  // The store goes from 20 frames down to 10 and then up to 40, so both shrinking and growing are
  // exercised on one object.
  for (int numSample : {3200, 1600, 6400}) {
    SCOPED_TRACE(numSample);
    lentResponses responses(rate, {std::vector<float>(noise.begin(), noise.begin() + numSample),
                                   std::vector<float>(tone.begin(), tone.begin() + numSample)});
    reused.computeFeature(responses.bank(), numSample, 0);
    feature fresh(analysisParams(2, rate), analysisOptions(false));
    fresh.computeFeature(responses.bank(), numSample, 0);
    ASSERT_EQ(reused.numFrame, numSample / 160);
    // A newly built object has no earlier signal to keep, so any byte that differs comes from
    // reuse.
    EXPECT_EQ(
        std::memcmp(reused.featureData, fresh.featureData, sizeof(frameFeature) * fresh.numFrame),
        0);
  }
}

TEST(Correlogram, RowsMatchTheDefinitionIncludingFramesAtTheSignalEdges) {
  const int rate = 16000;
  const int n = 1650;  // 10 frames; the last window reaches past the end
  const std::vector<float> a = gaussianNoise(n, 21, 1000.0f);
  std::vector<float> b = sineWave(n, 57.0, 700.0f);
  const std::vector<float> noise = gaussianNoise(n, 22, 200.0f);
  for (int i = 0; i < n; ++i) b[i] += noise[i];
  lentResponses responses(rate, {a, b});
  for (bool exact : {true, false}) {
    SCOPED_TRACE(pathName(exact));
    feature f(analysisParams(2, rate), analysisOptions(false, exact));
    f.computeFeature(responses.bank(), n, 0);
    ASSERT_EQ(f.numFrame, 10);

    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& x = responses.row(c);
      const std::vector<float> env = envelopeOf(x, rate);
      // Frame 0 starts at sample 0, so its lagged windows reach before the signal; frame 1 starts
      // at 160 and does so from lag 161. Frame 5 covers 800 to 1119, well inside. Frame 9 ends at
      // 1759, past the last sample 1649.
      for (int j : {0, 1, 5, 9}) {
        SCOPED_TRACE("chan " + std::to_string(c) + " frame " + std::to_string(j));
        const std::vector<double> acf = directAcf(x, j, f.frameLen, f.maxLag);
        const std::vector<double> envAcf = directAcf(env, j, f.frameLen, f.maxLag);
        for (int l = 0; l < f.maxLag; ++l) {
          // The tolerance is a share of lag 0 rather than of the value itself, because transform
          // rounding grows with the energy of the window and a lag near zero would otherwise fail.
          ASSERT_NEAR(f.featureData[j].acf[c][l], acf[l], 2e-5 * acf[0]) << "lag " << l;
          ASSERT_NEAR(f.featureData[j].envAcf[c][l], envAcf[l], 2e-5 * envAcf[0]) << "lag " << l;
        }
      }
    }
  }
}

TEST(Correlogram, PeriodicResponsesPeakAtThePeriodAndGiveHalfPeriodZeroCrossings) {
  struct periodicCase {
    const char* name;
    std::vector<float> signal;
    float acfHalfPeriod;
    float envHalfPeriod;
  };
  const int rate = 16000;
  const int n = 4800;
  std::vector<float> modulated(n);
  // The factor 1 + cos is never negative, so it shapes the carrier's amplitude without flipping
  // its sign.
  for (int i = 0; i < n; ++i)
    modulated[i] = static_cast<float>(500.0 * (1.0 + std::cos(2.0 * M_PI * i / 80.0)) *
                                      std::sin(2.0 * M_PI * i / 10.0));
  // Pure 200-Hz tone: fine structure and envelope share the 80-sample period. 1600-Hz carrier
  // modulated at 200 Hz: the fine structure has period 10, the envelope period 80.
  const periodicCase cases[] = {
      {"tone", sineWave(n, 80.0, 1000.0f), 40.0f, 40.0f},
      {"modulated", modulated, 5.0f, 40.0f},
  };
  std::vector<std::vector<float>> rows;
  for (const periodicCase& k : cases) rows.push_back(k.signal);
  lentResponses responses(rate, rows);
  feature f(analysisParams(2, rate), analysisOptions(false));
  f.computeFeature(responses.bank(), n, 0);

  for (int c = 0; c < 2; ++c) {
    // Three frames are left out at either end, where lagged windows or the envelope filter meet
    // the edge of the signal. Frame 3 starts at sample 480, so its longest lag, 239, still reads
    // from 241 on.
    for (int j = 3; j < f.numFrame - 3; ++j) {
      SCOPED_TRACE(std::string(cases[c].name) + " frame " + std::to_string(j));
      const frameFeature& ff = f.featureData[j];
      EXPECT_NEAR(ff.acfZeroCross[c], cases[c].acfHalfPeriod, 0.5f);
      // The envelope gets a wider margin than the fine structure: 2 lags instead of half a lag
      // around the expected 40.
      EXPECT_NEAR(ff.envZeroCross[c], cases[c].envHalfPeriod, 2.0f);
    }
  }
  // The tone's peaks: every multiple of 80 within the lags, all of about the window's mean
  // square (500000 for amplitude 1000).
  for (int j = 3; j < f.numFrame - 3; ++j) {
    const float* row = f.featureData[j].acf[0];
    // The window of 320 samples holds four whole periods of 80, so its mean square is 1000 * 1000
    // / 2; the margin is 1 percent.
    EXPECT_NEAR(row[0], 500000.0f, 5000.0f);
    for (int p : {80, 160}) {
      // The search covers 20 lags on each side of the expected peak. Around 160 it ends at 180,
      // still inside the 240 lags, and it stays clear of the next peak.
      const float* peak = std::max_element(row + p - 20, row + p + 21);
      EXPECT_NEAR(peak - row, p, 1) << "frame " << j;
      // Scaling by the energies of both windows keeps later peaks as high as lag 0 instead of
      // letting them fall off.
      EXPECT_NEAR(*peak, row[0], 0.01f * row[0]) << "frame " << j;
    }
  }
}

TEST(Correlogram, SilentWindowsGiveZeroRowsAndNoNaNAnywhere) {
  const int rate = 16000;
  const int n = 8000;
  // Exact zeros for 0.2 s, then sound, then exact zeros again from 0.35 s.
  const std::vector<std::vector<float>> bursts = {
      sineWave(n, 61.0, 900.0f), gaussianNoise(n, 5, 400.0f), sineWave(n, 64.0, 300.0f)};
  std::vector<std::vector<float>> rows;
  for (const auto& burst : bursts) {
    std::vector<float> x(n, 0.0f);
    // Only samples 3200 to 5599 are copied, at their own positions, so the zeros on both sides are
    // exact.
    std::copy(burst.begin() + 3200, burst.begin() + 5600, x.begin() + 3200);
    rows.push_back(x);
  }
  lentResponses responses(rate, rows);
  for (bool exact : {true, false}) {
    SCOPED_TRACE(pathName(exact));
    feature f(analysisParams(3, rate), analysisOptions(false, exact));
    f.computeFeature(responses.bank(), n, 0);

    int silentFrames = 0;
    for (int j = 0; j < f.numFrame; ++j) {
      const frameFeature& ff = f.featureData[j];
      const int first = j * f.frameLen / 2;
      const int last = std::min(((j + 2) * f.frameLen) / 2 - 1, n - 1);
      // The window alone decides. Frame 35 starts at 5600, and its lagged windows still reach into
      // the sound, yet its row must be zero because its energy at lag 0 is zero.
      const bool silent = last < 3200 || first >= 5600;
      silentFrames += silent;
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("frame " + std::to_string(j) + " chan " + std::to_string(c));
        for (int l = 0; l < f.maxLag; ++l) {
          ASSERT_TRUE(std::isfinite(ff.acf[c][l]));
          ASSERT_TRUE(std::isfinite(ff.envAcf[c][l]));
        }
        for (float v : {ff.crossCorr[c], ff.envCrossCorr[c]}) {
          ASSERT_TRUE(std::isfinite(v));
          // The small excess over 1 allows for rounding in the sums.
          ASSERT_LE(std::fabs(v), 1.0001f);
        }
        ASSERT_TRUE(std::isfinite(ff.envZeroCross[c]));
        // The envelope rows are held only to being finite here, since the filter can spread the
        // burst into frames whose own samples are zero.
        if (silent) {
          ASSERT_TRUE(allZero(ff.acf[c], f.maxLag));
          // A row without a crossing reports twice the lag count, here 480, a value outside the
          // range of real lags.
          EXPECT_EQ(ff.acfZeroCross[c], 2.0f * f.maxLag);
          EXPECT_EQ(ff.crossCorr[c], 0.0f);
        }
      }
    }
    // Frames 0 to 18 end before the sound and frames 35 to 49 start after it, 34 in all. The count
    // guards against a signal or frame layout that would leave the silent checks unused.
    EXPECT_GT(silentFrames, 30);
  }
}

struct crossCase {
  const char* name;
  std::vector<float> a;
  std::vector<float> b;
  float expected;
};

/// The adjacent-channel measure from its definition, in double precision: only the means are
/// divided by the lag count.
double directCross(const std::vector<float>& a, const std::vector<float>& b) {
  const double n = static_cast<double>(a.size());
  double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    sa += a[k];
    sb += b[k];
    sab += double(a[k]) * b[k];
    saa += double(a[k]) * a[k];
    sbb += double(b[k]) * b[k];
  }
  const double ma = sa / n, mb = sb / n;
  return (sab - ma * mb) / std::sqrt((saa - ma * ma) * (sbb - mb * mb));
}

TEST(CrossChannel, MeasureOfAdjacentRows) {
  const int lags = 240;  // maxLag at 16000 Hz
  const std::vector<float> row = gaussianNoise(lags, 31, 1000.0f);
  const std::vector<float> other = gaussianNoise(lags, 32, 1000.0f);
  std::vector<float> negated(lags), shifted(lags), tiny(lags), tinyOther(lags);
  // The offset of 300 gives the shifted row a mean well away from zero, so the handling of the
  // means counts. The tiny rows have values near 1e-20 and sums of squares near 1e-38; the product
  // of two such sums underflows to 0 in float.
  for (int k = 0; k < lags; ++k) {
    negated[k] = -row[k];
    shifted[k] = row[k] + 0.5f * other[k] + 300.0f;
    tiny[k] = row[k] * 1e-23f;
    tinyOther[k] = other[k] * 1e-23f;
  }
  // Even identical rows give 0 when they are tiny: the guard on the product comes before the
  // ratio, which would otherwise be 1.
  const crossCase cases[] = {
      {"identical", row, row, 1.0f},
      {"negated", row, negated, -1.0f},
      {"related", row, shifted, static_cast<float>(directCross(row, shifted))},
      {"unrelated", row, other, static_cast<float>(directCross(row, other))},
      {"silent row", row, std::vector<float>(lags, 0.0f), 0.0f},
      {"tiny rows", tiny, tinyOther, 0.0f},
      {"tiny identical rows", tiny, tiny, 0.0f},
  };
  const int n = sizeof(cases) / sizeof(cases[0]);
  for (bool exact : {true, false}) {
    SCOPED_TRACE(pathName(exact));
    // Seven cases take 14 channels, two for each.
    feature f(analysisParams(2 * n, 16000), analysisOptions(false, exact));
    // One frame is enough, and no signal is filtered: the rows are written by hand between
    // newFeature and computeCross.
    f.numSample = 160;
    f.newFeature();
    ASSERT_EQ(f.maxLag, lags);
    // Case i occupies channels 2i and 2i+1; the pairs (2i+1, 2i+2) in between are not checked.
    frameFeature& ff = f.featureData[0];
    for (int i = 0; i < n; ++i) {
      std::copy(cases[i].a.begin(), cases[i].a.end(), ff.acf[2 * i]);
      std::copy(cases[i].b.begin(), cases[i].b.end(), ff.acf[2 * i + 1]);
      // The envelope rows hold the same pair in swapped order. The measure is symmetric, so the
      // expected value is the same, and this shows that neither side is treated differently.
      std::copy(cases[i].b.begin(), cases[i].b.end(), ff.envAcf[2 * i]);
      std::copy(cases[i].a.begin(), cases[i].a.end(), ff.envAcf[2 * i + 1]);
    }
    f.computeCross(0);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_NEAR(ff.crossCorr[2 * i], cases[i].expected, 1e-4f);
      EXPECT_NEAR(ff.envCrossCorr[2 * i], cases[i].expected, 1e-4f);
    }
    // Channel 13 is the last of the 14 and has no partner, so it must read 0 although its row is
    // filled.
    EXPECT_EQ(ff.crossCorr[2 * n - 1], 0.0f);
    EXPECT_EQ(ff.envCrossCorr[2 * n - 1], 0.0f);
  }
}

}  // namespace
