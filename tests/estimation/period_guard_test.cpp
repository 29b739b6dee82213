// The guard of the F0 track against periods below the searched lags: the normalised summary
// of the active channels, the test at the fractions of a reported lag, and the signal's own
// periodicity at those fractions.
#include "estimation/period_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

/// A summary whose value at lag l is value(l).
periodSummary summaryOf(const std::function<double(int)>& value) {
  periodSummary s;
  for (int l = 0; l <= kHighestPitchLag; ++l)
    s.acf[l] = static_cast<std::int8_t>(std::lround(value(l) * 127));
  return s;
}

/// The summary of a pure tone of period `period` samples.
periodSummary toneSummary(double period) {
  return summaryOf([period](int l) { return std::cos(2.0 * M_PI * l / period); });
}

TEST(PeriodGuard, TakesALagForAMultipleOnlyWhereAFractionBelowTheRangeIsAsStrong) {
  // A lag-40 voice whose summary is 1 at its period and `atHalf` at lag 20 (linear between).
  const auto withHalf = [](double atHalf) {
    return summaryOf([atHalf](int l) {
      if (l % 40 == 0) return 1.0;
      return l % 40 == 20 ? atHalf : 0.0;
    });
  };
  const struct {
    const char* name;
    periodSummary s;
    int lag;
    pitchLagRange range;
    bool below;
  } cases[] = {
      {"a 900-Hz tone at three periods", toneSummary(16000.0 / 900), 53, kDefaultPitchLagRange,
       true},
      {"a 450-Hz tone at two periods", toneSummary(16000.0 / 450), 71, kDefaultPitchLagRange, true},
      {"a 450-Hz tone at its period, widest range", toneSummary(16000.0 / 450), 36,
       kWidestPitchLagRange, false},
      {"a 900-Hz tone at two periods, widest range", toneSummary(16000.0 / 900), 36,
       kWidestPitchLagRange, true},
      {"the fraction within the range", toneSummary(45.0), 90, kDefaultPitchLagRange, false},
      {"the half as strong as the lag", withHalf(0.95), 40, kDefaultPitchLagRange, true},
      {"the half below the share", withHalf(0.85), 40, kDefaultPitchLagRange, false},
      {"a strong half of a weak lag, below the strength", summaryOf([](int l) {
         return l == 20 ? 0.55 : l == 40 ? 0.55 : 0.0;
       }),
       40, kDefaultPitchLagRange, false},
      {"a voice whose channels disagree at fractions",
       summaryOf([](int l) { return l % 100 == 0 ? 0.9 : 0.1 * std::cos(0.3 * l); }), 100,
       kDefaultPitchLagRange, false},
  };
  for (const auto& c : cases) EXPECT_EQ(periodBelowRange(c.s, c.lag, c.range), c.below) << c.name;
}

TEST(PeriodGuard, GivesThePeriodAtAFractionWithinTheRangeWhereItIsAsStrong) {
  // Complexes of 750 and 780 Hz (periods 21.33 and 20.51 samples) reported at their double
  // periods, 43 and 41: their summaries at the period, between two lags, are as strong as at
  // the lag reported once interpolated (linearly between the lags, 780 Hz's is not).
  const auto complexOf = [](double f0) {
    return summaryOf([f0](int l) {
      double sum = 0.0;
      for (int h = 1; h * f0 < 6000.0; ++h) sum += std::cos(2.0 * M_PI * h * f0 * l / 16000.0);
      return sum / std::floor(6000.0 / f0);
    });
  };
  const periodSummary complex750 = complexOf(750.0);
  const struct {
    const char* name;
    periodSummary s;
    int lag;
    pitchLagRange range;
    int divisor;
  } cases[] = {
      {"a 750-Hz complex at two periods, widest range", complex750, 43, kWidestPitchLagRange, 2},
      {"the same below the default range (the guard unvoices it instead)", complex750, 43,
       kDefaultPitchLagRange, 0},
      {"a 780-Hz complex at two periods, widest range", complexOf(780.0), 41, kWidestPitchLagRange,
       2},
      {"a tone of period 45 at two periods", toneSummary(45.0), 90, kDefaultPitchLagRange, 2},
      {"a tone of period 30 at three periods", toneSummary(30.0), 90, kWidestPitchLagRange, 3},
      {"a voice whose channels disagree at fractions",
       summaryOf([](int l) { return l % 100 == 0 ? 0.9 : 0.1 * std::cos(0.3 * l); }), 100,
       kDefaultPitchLagRange, 0},
      {"a tone at its own period", toneSummary(60.0), 60, kDefaultPitchLagRange, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(periodDivisorWithinRange(c.s, c.lag, c.range), c.divisor) << c.name;
}

TEST(PeriodGuard, SummarisesTheChannelsWithin30DbOfTheLoudestNormalisedByTheirEnergy) {
  const auto frame = std::make_unique<frameFeature>();
  // Channel 0: loud, periodic at 20 samples; channel 1: at `quiet` of its energy, aperiodic.
  const auto summaryWith = [&](float quiet) {
    *frame = frameFeature{};
    for (int l = 0; l < 321; ++l) {
      frame->acf[0][l] = 1e6f * static_cast<float>(std::cos(2.0 * M_PI * l / 20.0));
      frame->acf[1][l] = l == 0 ? 1e6f * quiet : 0.0f;
    }
    periodSummary s;
    summarisePeriods(*frame, 2, 321, &s);
    return s;
  };
  const periodSummary alone = summaryWith(1e-4f);
  EXPECT_EQ(alone.acf[20], 127);
  EXPECT_EQ(alone.acf[10], -127);
  EXPECT_EQ(alone.acf[320], 127) << "lags beyond 15 ms are summarised too";
  const periodSummary both = summaryWith(1e-2f);
  EXPECT_EQ(both.acf[0], 127);
  EXPECT_EQ(both.acf[20], 64);
  const auto silent = std::make_unique<frameFeature>();
  periodSummary none;
  summarisePeriods(*silent, 2, 321, &none);
  EXPECT_EQ(none.acf[0], 0);
}

/// 4000 samples at 16 kHz repeating `period` exactly (one period computed, then tiled).
std::vector<float> tiled(const std::vector<float>& period) {
  std::vector<float> x(4000);
  for (size_t n = 0; n < x.size(); ++n) x[n] = period[n % period.size()];
  return x;
}

/// One period of a complex of equal harmonics below 4 kHz, `samples` long.
std::vector<float> complexPeriod(int samples) {
  std::vector<float> p(samples);
  for (int n = 0; n < samples; ++n)
    for (int h = 1; h * 16000 < 4000 * samples; ++h)
      p[n] += static_cast<float>(std::cos(2.0 * M_PI * h * n / samples));
  return p;
}

TEST(PeriodGuard, GivesThePeriodWhereTheSignalRepeatsAsWellAtAFraction) {
  constexpr int kFrame = 10;  // centred at sample 1760, its window 1440 to 2080
  // Two periods of 160 samples: a bump of height 1 and one of 0.5 at lag 80, so that the
  // signal repeats only every 160 samples (0.8 at 80).
  std::vector<float> alternating(160);
  for (int n = -4; n <= 4; ++n) {
    const float bump = static_cast<float>(0.5 + 0.5 * std::cos(M_PI * n / 5.0));
    alternating[(n + 160) % 160] = bump;
    alternating[80 + n] = 0.5f * bump;
  }
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss;
  std::vector<float> noise(4000);
  for (float& v : noise) v = gauss(rng);
  const std::vector<float> complex400 = tiled(complexPeriod(40));
  const struct {
    const char* name;
    std::vector<float> x;
    int lag;
    pitchLagRange range;
    int period;
  } cases[] = {
      {"a 400-Hz complex reported at two periods", complex400, 80, kDefaultPitchLagRange, 40},
      {"the same at three periods", complex400, 120, kDefaultPitchLagRange, 40},
      {"the same where its period lies below the range", complex400, 80, pitchLagRange{50, 280}, 0},
      {"a 100-Hz complex at its own period", tiled(complexPeriod(160)), 160, kDefaultPitchLagRange,
       0},
      {"pulses alternating in height at their whole period", tiled(alternating), 160,
       kDefaultPitchLagRange, 0},
      {"white noise, repeating nowhere", noise, 160, kDefaultPitchLagRange, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signalPeriodWithinRange(c.x, kFrame, c.lag, c.range, 16000), c.period) << c.name;
  EXPECT_DOUBLE_EQ(signalPeriodicity(complex400, kFrame, 40, 16000), 1.0);
  EXPECT_NEAR(signalPeriodicity(tiled(alternating), kFrame, 80, 16000), 0.8, 1e-6);
  EXPECT_EQ(signalPeriodicity(std::vector<float>(4000, 0.0f), kFrame, 40, 16000), 0.0)
      << "a silent window";
}

}  // namespace
