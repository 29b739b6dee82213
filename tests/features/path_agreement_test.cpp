// The fast arithmetic path against the exact one: correlogram rows, their zero-crossing
// estimates and the cross-channel values on a table of signals through the gammatone bank,
// the SIMD kernels on every instruction set against double-precision sums, and the sharing of
// half windows between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/filter.h"
#include "feature_fixture.h"
#include "features/correlogram.h"
#include "features/feature.h"
#include "features/row_kernels.h"
#include "hwy/targets.h"

namespace {

// The agreement the fast path keeps with the exact one (README, "Two arithmetic paths"): the
// correlation sums behind each row value, row[l] sqrt((e(l) + 1e-5) / e(0)) (the mean lagged
// product), within kRowTolerance of the window's mean square e(0); cross-channel values
// within kCrossTolerance. Units whose lagged window reaches a stretch more than 60 dB below
// the window (kQuietLagRatio; onsets after digital silence) are held to the first bound only:
// there the normalisation amplifies the exact path's transform rounding by up to
// sqrt(e(0) / (e(l) + 1e-5)), and its cross values and zero crossings follow that rounding.
constexpr double kRowTolerance = 1e-4;
constexpr double kCrossTolerance = 1e-5;
constexpr double kQuietLagRatio = 1e-6;

bool reachesQuietStretch(const std::vector<double>& e) {
  return *std::min_element(e.begin(), e.end()) < kQuietLagRatio * e[0];
}

/// Mean squares e(0 .. maxLag - 1) of frame j's window of x shifted back, in double precision.
std::vector<double> lagEnergies(const float* x, int n, int j, int frameLen, int maxLag) {
  const int last = ((j + 2) * frameLen) / 2 - 1;
  std::vector<double> e(maxLag);
  for (int l = 0; l < maxLag; ++l) {
    double s = 0.0;
    for (int i = 0; i < frameLen; ++i) {
      const int t = last - l - i;
      if (t >= 0 && t < n) s += double(x[t]) * x[t];
    }
    e[l] = s / frameLen;
  }
  return e;
}

/// Asserts the stated agreement of a fast row with an exact one of a window with energies e.
void expectRowAgreement(const float* fast, const float* exact, const std::vector<double>& e) {
  for (size_t l = 0; l < e.size(); ++l) {
    const double weight = std::sqrt((e[l] + 1e-5) / (e[0] + 1e-30));
    ASSERT_LE(std::fabs(double(fast[l]) - exact[l]) * weight, kRowTolerance * e[0] + 1e-30)
        << "lag " << l << ": fast " << fast[l] << ", exact " << exact[l];
  }
}

/// The envelope the analysis forms from a response.
std::vector<float> envelopeOf(const float* x, int n, int rate) {
  const float fs = static_cast<float>(rate);
  const filter envFilter(500.0f / fs, 400.0f / fs, 40.0f / fs, rate, 0);
  std::vector<float> rectified(n), env(n);
  for (int i = 0; i < n; ++i) rectified[i] = std::max(x[i], 0.0f);
  envFilter.filtering(rectified.data(), env.data(), n);
  return env;
}

std::vector<float> harmonicComplex(int n, int rate, double f0, double amplitude, double phase0) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int h = 1; h * f0 < 0.45 * rate; ++h)
      s += amplitude / h * std::cos(h * (2.0 * M_PI * f0 * i / rate + phase0));
    x[i] = static_cast<float>(s);
  }
  return x;
}

std::vector<float> plus(std::vector<float> a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

struct signalCase {
  const char* name;
  int rate;
  int nChan;
  std::vector<float> signal;
};

std::vector<signalCase> signalTable() {
  const int n16 = 8000, n20 = 10000;
  std::vector<float> onset =
      plus(harmonicComplex(n16, 16000, 180.0, 800.0, 0.0), gaussianNoise(n16, 41, 100.0f));
  std::fill(onset.begin(), onset.begin() + 3000, 0.0f);  // digital silence, then sound
  std::vector<float> quiet = gaussianNoise(n16, 42, 0.01f);
  return {
      {"complex in noise", 16000, 32,
       plus(harmonicComplex(n16, 16000, 140.0, 1000.0, 0.0), gaussianNoise(n16, 43, 300.0f))},
      {"two complexes", 16000, 32,
       plus(harmonicComplex(n16, 16000, 130.0, 800.0, 0.0),
            harmonicComplex(n16, 16000, 205.0, 600.0, 1.0))},
      {"noise", 16000, 16, gaussianNoise(n16, 44, 1000.0f)},
      {"onset after silence", 16000, 16, onset},
      {"very quiet noise", 16000, 8, quiet},
      {"complex at 20 kHz", 20000, 16,
       plus(harmonicComplex(n20, 20000, 110.0, 1000.0, 0.0), gaussianNoise(n20, 45, 200.0f))},
  };
}

TEST(PathAgreement, FastRowsAndCrossValuesStayWithinTheStatedToleranceOfExactOnes) {
  for (const signalCase& k : signalTable()) {
    SCOPED_TRACE(k.name);
    const int n = static_cast<int>(k.signal.size());
    const featurePara params = analysisParams(k.nChan, k.rate);
    gammaToneFilterBank bank(params.gtPara);
    for (int c = 0; c < k.nChan; ++c) bank.filtering(k.signal.data(), n, c);
    feature exact(params, analysisOptions(false, true));
    feature fast(params, analysisOptions(false, false));
    exact.computeFeature(&bank, n, 0);
    fast.computeFeature(&bank, n, 0);
    ASSERT_EQ(fast.numFrame, exact.numFrame);

    // energies[signal][c][j]: lag energies of channel c's response (0) or envelope (1).
    std::vector<std::vector<std::vector<double>>> energies[2];
    for (int c = 0; c < k.nChan; ++c) {
      const std::vector<float> env = envelopeOf(bank.response[c], n, k.rate);
      energies[0].emplace_back();
      energies[1].emplace_back();
      for (int j = 0; j < exact.numFrame; ++j) {
        energies[0][c].push_back(lagEnergies(bank.response[c], n, j, exact.frameLen, exact.maxLag));
        energies[1][c].push_back(lagEnergies(env.data(), n, j, exact.frameLen, exact.maxLag));
      }
    }
    int differingZeroCrossings = 0;
    for (int j = 0; j < exact.numFrame; ++j) {
      const frameFeature& e = exact.featureData[j];
      const frameFeature& f = fast.featureData[j];
      for (int c = 0; c < k.nChan; ++c) {
        SCOPED_TRACE("frame " + std::to_string(j) + " chan " + std::to_string(c));
        expectRowAgreement(f.acf[c], e.acf[c], energies[0][c][j]);
        expectRowAgreement(f.envAcf[c], e.envAcf[c], energies[1][c][j]);
        const int next = std::min(c + 1, k.nChan - 1);
        bool quiet[2];
        for (int s = 0; s < 2; ++s)
          quiet[s] =
              reachesQuietStretch(energies[s][c][j]) || reachesQuietStretch(energies[s][next][j]);
        if (!quiet[0]) {
          ASSERT_NEAR(f.crossCorr[c], e.crossCorr[c], kCrossTolerance);
        }
        if (!quiet[1]) {
          ASSERT_NEAR(f.envCrossCorr[c], e.envCrossCorr[c], kCrossTolerance);
        }
        if (!reachesQuietStretch(energies[0][c][j]))
          differingZeroCrossings += f.acfZeroCross[c] != e.acfZeroCross[c];
        if (!reachesQuietStretch(energies[1][c][j]))
          differingZeroCrossings += f.envZeroCross[c] != e.envZeroCross[c];
      }
    }
    // A crossing moves only where a row value within the tolerance of 0 changes sign.
    EXPECT_LE(differingZeroCrossings, exact.numFrame * k.nChan / 1000 + 1);
  }
}

/// Rows of frames 0 .. numFrame - 1 of x, in the given order, one scratch throughout.
std::vector<float> fastRows(const std::vector<float>& x, const frameGeometry& g,
                            const std::vector<int>& order) {
  auto scratch = std::make_unique<correlogramScratch>();
  std::vector<float> rows(order.size() * g.maxLag);
  for (int j : order) fastCorrelogramRow(x.data(), g, j, *scratch, rows.data() + j * g.maxLag);
  return rows;
}

TEST(PathAgreement, FastRowsDoNotDependOnWhetherTheHalfWindowIsShared) {
  // Even window (16 kHz) and odd window (a rate giving 20-ms windows of 301 samples).
  for (const frameGeometry& g :
       {frameGeometry{320, 240, 10, 2000}, frameGeometry{301, 225, 10, 1900}}) {
    SCOPED_TRACE("window " + std::to_string(g.frameLen));
    const std::vector<float> x = gaussianNoise(g.numSample, 46, 500.0f);
    const int numFrame = g.numSample * 2 / g.frameLen;
    std::vector<int> forward(numFrame), backward(numFrame);
    for (int j = 0; j < numFrame; ++j) forward[j] = j, backward[j] = numFrame - 1 - j;
    const std::vector<float> shared = fastRows(x, g, forward);
    const std::vector<float> alone = fastRows(x, g, backward);
    EXPECT_EQ(std::memcmp(shared.data(), alone.data(), shared.size() * sizeof(float)), 0);
    // And both are correlogram rows: close to the exact path's.
    auto scratch = std::make_unique<correlogramScratch>();
    std::vector<float> row(g.maxLag);
    for (int j = 0; j < numFrame; ++j) {
      SCOPED_TRACE("frame " + std::to_string(j));
      exactCorrelogramRow(x.data(), g, j, *scratch, row.data());
      expectRowAgreement(shared.data() + j * g.maxLag, row.data(),
                         lagEnergies(x.data(), g.numSample, j, g.frameLen, g.maxLag));
    }
  }
}

TEST(RowKernels, EveryInstructionSetAgreesWithDoublePrecisionSums) {
  const std::vector<float> x = gaussianNoise(700 + kLagProductSlack, 47, 100.0f);
  std::vector<float> energies = gaussianNoise(301, 48, 1.0f);
  for (float& e : energies) e = std::fabs(e);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    // Lag and length counts with every remainder modulo the vector widths.
    for (int numLag : {1, 7, 33, 240, 301}) {
      for (int count : {1, 2, 160, 201}) {
        std::vector<float> out(numLag + kLagProductSlack);
        const int last = 700;
        lagProducts(x.data(), last, count, numLag, out.data());
        for (int l = 0; l < numLag; ++l) {
          double sum = 0.0, magnitude = 0.0;
          for (int t = last - count + 1; t <= last; ++t) {
            sum += double(x[t]) * x[t - l];
            magnitude += std::fabs(double(x[t]) * x[t - l]);
          }
          ASSERT_NEAR(out[l], sum, 1e-6 * magnitude + 1e-30)
              << "lags " << numLag << " count " << count << " lag " << l;
        }
      }
      std::vector<float> row(numLag);
      scaleByEnergies(x.data(), x.data() + 7, energies.data(), numLag, 0.25f, 1e-5f, row.data());
      for (int l = 0; l < numLag; ++l) {
        const double expected = (double(x[l]) + x[l + 7]) * 0.25 *
                                std::sqrt(double(energies[0]) / (double(energies[l]) + 1e-5));
        ASSERT_NEAR(row[l], expected, 1e-6 * std::fabs(expected)) << "lag " << l;
      }
      double dot = 0.0, total = 0.0, magnitude = 0.0;
      for (int k = 0; k < numLag; ++k) {
        dot += double(x[k]) * x[k + 5];
        magnitude += std::fabs(double(x[k]) * x[k + 5]);
        total += x[k];
      }
      EXPECT_NEAR(dotProduct(x.data(), x.data() + 5, numLag), dot, 1e-6 * magnitude);
      EXPECT_NEAR(sum(x.data(), numLag), total, 1e-5 * 100.0 * numLag);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
