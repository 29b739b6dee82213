#include "estimation/period_guard.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "estimation/summary_kernel.h"

void summarisePeriods(const frameFeature& ff, int nChan, int rowLags, periodSummary* out) {
  const int lags = std::min(rowLags, kHighestPitchLag + 1);
  float loudest = 0.0f;
  for (int c = 0; c < nChan; ++c) loudest = std::max(loudest, ff.acf[c][0]);
  const float quietest = loudest * kActiveChannelShare;
  std::array<const float*, kMaxChannel> rows{};
  std::array<double, kMaxChannel> scales{};
  int channels = 0;
  for (int c = 0; c < nChan; ++c) {
    const float* row = ff.acf[c];
    if (!(row[0] > 0.0f) || row[0] < quietest) continue;
    rows[channels] = row;
    scales[channels] = 1.0 / row[0];
    ++channels;
  }
  std::array<double, kHighestPitchLag + 1> sum{};
  addScaledRowsToSums(rows.data(), scales.data(), channels, lags, sum.data());
  out->acf.fill(0);
  if (channels == 0) return;
  for (int l = 0; l < lags; ++l)
    out->acf[l] =
        static_cast<std::int8_t>(std::lround(std::clamp(sum[l] / channels, -1.0, 1.0) * 127));
}

double summaryAt(const periodSummary& s, double x) {
  const int below = static_cast<int>(std::floor(x));
  if (below < 0 || below + 1 > kHighestPitchLag) return 0.0;
  const double w = x - below;
  return ((1.0 - w) * s.acf[below] + w * s.acf[below + 1]) / 127.0;
}

namespace {

/// Whether a summary value at a fraction of a lag is as strong as the guard asks.
bool holdsThePeriod(double atFraction, double atLag) {
  return atFraction >= kFractionStrength && atFraction >= kFractionShare * atLag;
}

/// Lobes of the windowed-sinc interpolation of summaryBetween.
constexpr int kInterpolationLobes = 4;

/// The summary at the fractional lag x, interpolated by a Lanczos kernel over the
/// 2 kInterpolationLobes lags around it: the channels' rows are band-limited below half the
/// sampling rate, so their mean is too, and at the top of the range, where a lag step is
/// several per cent of the period, the linear value between two lags falls short of a period
/// that lies between them.
double summaryBetween(const periodSummary& s, double x) {
  const int below = static_cast<int>(std::floor(x));
  if (x == below) return summaryAt(s, x);
  double sum = 0.0;
  for (int l = below - kInterpolationLobes + 1; l <= below + kInterpolationLobes; ++l) {
    if (l < 0 || l > kHighestPitchLag) continue;
    const double t = M_PI * (x - l);
    sum += s.acf[l] / 127.0 * std::sin(t) / t * std::sin(t / kInterpolationLobes) /
           (t / kInterpolationLobes);
  }
  return sum;
}

}  // namespace

bool periodBelowRange(const periodSummary& s, int lag, const pitchLagRange& range) {
  if (lag <= 0 || lag > kHighestPitchLag) return false;
  const double atLag = summaryAt(s, lag);
  for (int k = 2; k <= kLargestDivisor; ++k) {
    const double x = static_cast<double>(lag) / k;
    if (x < range.lo && holdsThePeriod(summaryAt(s, x), atLag)) return true;
  }
  return false;
}

int periodDivisorWithinRange(const periodSummary& s, int lag, const pitchLagRange& range) {
  if (lag <= 0 || lag > kHighestPitchLag) return 0;
  const double atLag = summaryAt(s, lag);
  for (int k = kLargestDivisor; k >= 2; --k) {
    const double x = static_cast<double>(lag) / k;
    if (x >= range.lo && holdsThePeriod(summaryBetween(s, x), atLag)) return k;
  }
  return 0;
}

double signalPeriodicity(const std::vector<float>& x, int j, int lag, int sampFreq) {
  const int step = frameStepSamples(sampFreq);
  const int centre = (j + 1) * step;
  const int halfWidth = kPeriodicityHalfWidthSteps * step;
  const int first = std::max(0, centre - halfWidth);
  const int last = std::min(static_cast<int>(x.size()) - lag, centre + halfWidth);
  double cross = 0.0, early = 0.0, late = 0.0;
  for (int n = first; n < last; ++n) {
    cross += static_cast<double>(x[n]) * x[n + lag];
    early += static_cast<double>(x[n]) * x[n];
    late += static_cast<double>(x[n + lag]) * x[n + lag];
  }
  return early > 0.0 && late > 0.0 ? cross / std::sqrt(early * late) : 0.0;
}

namespace {

/// The lag of lags lo .. hi (clipped to range) where frame j of x repeats best, with that
/// periodicity (the shorter lag on a tie); lag 0 and -1 when none lies within range.
std::pair<int, double> bestSignalLag(const std::vector<float>& x, int j, int lo, int hi,
                                     const pitchLagRange& range, int sampFreq) {
  std::pair<int, double> best{0, -1.0};
  for (int l = std::max(lo, range.lo); l <= std::min(hi, range.hi); ++l) {
    const double p = signalPeriodicity(x, j, l, sampFreq);
    if (p > best.second) best = {l, p};
  }
  return best;
}

}  // namespace

int signalPeriodWithinRange(const std::vector<float>& x, int j, int lag, const pitchLagRange& range,
                            int sampFreq) {
  if (lag <= 0) return 0;
  const double atLag =
      bestSignalLag(x, j, static_cast<int>(std::ceil(lag * (1 - kSignalLagReach))),
                    static_cast<int>(std::floor(lag * (1 + kSignalLagReach))), range, sampFreq)
          .second;
  if (atLag < kSignalPeriodicity) return 0;
  int chosen = 0;
  double chosenPeriodicity = atLag;
  for (int k = 2; k <= kLargestSignalDivisor; ++k) {
    const double fraction = static_cast<double>(lag) / k;
    const auto [nearLag, periodicity] = bestSignalLag(
        x, j, static_cast<int>(std::ceil(fraction * (1 - kSignalFractionReach))),
        static_cast<int>(std::floor(fraction * (1 + kSignalFractionReach))), range, sampFreq);
    const bool passes =
        nearLag > 0 && (chosen == 0 ? periodicity >= atLag : periodicity > chosenPeriodicity);
    if (!passes) continue;
    chosen = nearLag;
    chosenPeriodicity = periodicity;
  }
  return chosen;
}
