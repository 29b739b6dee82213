// Gammatone filterbank: channel placement on the ERB-rate scale, per-filter coefficients,
// the impulse response of the four-stage recursion, gain at the centre frequency and the
// ownership of the per-channel responses.
#include "periphery/gamma_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "hwy/targets.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

gammaTonePara bankPara(int nChan, int sampFreq = 16000) {
  return gammaTonePara{50.0f, 8000.0f, nChan, sampFreq};
}

std::vector<float> cosine(double hz, int sampFreq, int numSample) {
  std::vector<float> x(numSample);
  for (int i = 0; i < numSample; ++i)
    x[i] = static_cast<float>(std::cos(kTwoPi * hz * i / sampFreq));
  return x;
}

/// Amplitude of the sinusoid at hz that best fits y[from..to) in the least-squares sense.
double fittedAmplitude(const std::vector<float>& y, int from, int to, double hz, int sampFreq) {
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (int i = from; i < to; ++i) {
    const double c = std::cos(kTwoPi * hz * i / sampFreq);
    const double s = std::sin(kTwoPi * hz * i / sampFreq);
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += y[i] * c;
    ys += y[i] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det;
  const double b = (ys * cc - yc * cs) / det;
  return std::hypot(a, b);
}

TEST(GammaToneBank, ErbRateScaleEndPoints) {
  gammaToneFilterBank bank(bankPara(1));
  EXPECT_NEAR(bank.HzToERBRate(50.0f), 1.83667f, 1e-5f);
  EXPECT_NEAR(bank.HzToERBRate(8000.0f), 33.29454f, 1e-5f);
  EXPECT_NEAR(bank.ERBRateToHz(bank.HzToERBRate(1000.0f)), 1000.0f, 1e-3f);
}

struct channelCase {
  int nChan;
  int chan;
  float cf;
  float tolerance;
};

TEST(GammaToneBank, CentreFrequenciesAreEquallySpacedInErbRate) {
  const channelCase cases[] = {
      {128, 0, 50.0f, 0.0f},      {128, 1, 57.53f, 0.005f},   {128, 64, 1306.24f, 0.005f},
      {128, 127, 7999.9995f, 0},  {64, 0, 50.0f, 0.0f},       {64, 1, 65.39f, 0.005f},
      {64, 32, 1327.16f, 0.005f}, {64, 63, 7999.9995f, 0.0f}, {1, 0, 50.0f, 0.0f},
  };
  for (const channelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nChan << " channels, channel " << c.chan);
    gammaToneFilterBank bank(bankPara(c.nChan));
    ASSERT_NE(bank.filters[c.chan], nullptr);
    if (c.tolerance == 0.0f) {
      EXPECT_EQ(bank.filters[c.chan]->cf, c.cf);
    } else {
      EXPECT_NEAR(bank.filters[c.chan]->cf, c.cf, c.tolerance);
    }
    if (c.nChan < kMaxChannel) {
      EXPECT_EQ(bank.filters[c.nChan], nullptr);
    }
  }
  // The ERB-rate step between neighbouring channels.
  const struct {
    int nChan;
    float step;
  } steps[] = {{128, 0.2477f}, {64, 0.49933f}};
  for (const auto& s : steps) {
    gammaToneFilterBank bank(bankPara(s.nChan));
    for (int c = 1; c < s.nChan; c += 17) {
      const float dErb =
          bank.HzToERBRate(bank.filters[c]->cf) - bank.HzToERBRate(bank.filters[c - 1]->cf);
      EXPECT_NEAR(dErb, s.step, 1e-4f) << s.nChan << " channels, channel " << c;
    }
  }
}

struct filterCase {
  float cf;
  int sampFreq;
  float bw;
  int delay;
};

TEST(GammaToneFilter, BandwidthDelayGainAndPole) {
  // At 57.53 Hz the group delay is 242.55 samples, which rounds up.
  const filterCase cases[] = {
      {50.0f, 16000, 30.669f, 249}, {57.53f, 16000, 31.497f, 243}, {1306.24f, 16000, 168.84f, 45},
      {8000.0f, 16000, 905.09f, 8}, {50.0f, 20000, 30.669f, 311},
  };
  for (const filterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cf << " Hz at " << c.sampFreq << " Hz");
    const gammaToneFilter f(c.cf, 1.019f, c.sampFreq);
    EXPECT_NEAR(f.bw, c.bw, 0.005f);
    EXPECT_EQ(f.delay, c.delay);
    EXPECT_FLOAT_EQ(f.tpt, static_cast<float>(kTwoPi / c.sampFreq));
    const double bwRad = kTwoPi * f.bw / c.sampFreq;
    EXPECT_FLOAT_EQ(f.gain, static_cast<float>(std::pow(bwRad, 4) / 3));
    EXPECT_FLOAT_EQ(f.decay, static_cast<float>(std::exp(-bwRad)));
    EXPECT_FLOAT_EQ(std::hypot(f.poleRe, f.poleIm), f.decay);
    const double angle = std::atan2(f.poleIm, f.poleRe);
    EXPECT_NEAR(std::remainder(angle - kTwoPi * c.cf / c.sampFreq, kTwoPi), 0.0, 1e-6);
  }
  const gammaToneFilter nyquist(8000.0f, 1.019f, 16000);
  EXPECT_EQ(nyquist.poleRe, -nyquist.decay);
  EXPECT_NEAR(nyquist.poleIm, 0.0f, 1e-6f);
}

struct impulseCase {
  float cf;
  int sampFreq;
  int numSample;
};

// output[m] = gain (m + delay)^3 Re z^(m + delay): the sampled gammatone advanced by the
// group delay, continued past the end of the input. Every output slot is written, also when
// the signal is shorter than the delay.
TEST(GammaToneFilter, ImpulseResponseIsAdvancedSampledGammatone) {
  const impulseCase cases[] = {
      {50.0f, 16000, 700},  {50.0f, 16000, 100}, {1306.24f, 16000, 300},
      {8000.0f, 16000, 40}, {8000.0f, 16000, 5}, {50.0f, 20000, 900},
  };
  for (const impulseCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.cf << " Hz at " << c.sampFreq << " Hz, " << c.numSample << " samples");
    gammaToneFilter f(c.cf, 1.019f, c.sampFreq);
    std::vector<float> impulse(c.numSample, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> out(c.numSample, std::numeric_limits<float>::quiet_NaN());
    f.filtering(impulse.data(), c.numSample, out.data());

    const std::complex<double> z(f.poleRe, f.poleIm);
    std::vector<double> expected(c.numSample);
    double peak = 0;
    for (int m = 0; m < c.numSample; ++m) {
      const int k = m + f.delay;
      expected[m] = f.gain * std::pow(k, 3.0) * std::pow(z, k).real();
      peak = std::max(peak, std::fabs(expected[m]));
    }
    ASSERT_GT(peak, 0.0);
    for (int m = 0; m < c.numSample; ++m) {
      ASSERT_NEAR(out[m], expected[m], 1e-5 * peak) << "m = " << m;
    }
  }
}

TEST(GammaToneFilter, UnitGainAtCentreFrequency) {
  gammaToneFilterBank bank(bankPara(128));
  const int n = 4000;
  const std::vector<float> x = cosine(1306.24, 16000, n);
  bank.filtering(x.data(), n, 64);
  const std::vector<float> y(bank.response[64], bank.response[64] + n);
  // Skip the onset transient and the zero-padded tail.
  EXPECT_NEAR(fittedAmplitude(y, 1000, 3000, 1306.24, 16000), 1.0, 1e-3);
}

TEST(GammaToneFilter, NyquistChannelDoublesNyquistCosine) {
  gammaToneFilterBank bank(bankPara(128));
  const int n = 400;
  const std::vector<float> x = cosine(8000.0, 16000, n);
  bank.filtering(x.data(), n, 127);
  for (int i = 100; i < 300; ++i) {
    ASSERT_NEAR(bank.response[127][i] * x[i], 2.0, 2e-3) << "sample " << i;
  }
}

// A response made in stretches carries the filter state from one stretch to the next: the
// samples equal those of the whole signal filtered at once, bit for bit, whatever the
// stretches, also where a stretch crosses the input's end into the zero continuation and when
// the whole input is shorter than the group delay.
TEST(GammaToneStream, StretchesGiveTheWholeResponseBitForBit) {
  struct streamCase {
    float cf;
    int numSample;
    std::vector<int> stretches;  ///< lengths, repeated until numSample samples are made
  };
  const streamCase cases[] = {
      {50.0f, 3000, {1}},          {50.0f, 3000, {7, 300, 2}}, {1306.24f, 2500, {999}},
      {8000.0f, 1000, {3, 1, 64}}, {50.0f, 100, {30}},         {1306.24f, 0, {5}},
  };
  for (const streamCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.cf << " Hz, " << k.numSample << " samples");
    std::vector<float> x = cosine(k.cf * 1.1, 16000, k.numSample);
    for (int i = 0; i < k.numSample; ++i) x[i] += static_cast<float>((i * 7919 % 101) - 50);
    gammaToneFilter f(k.cf, 1.019f, 16000);
    std::vector<float> whole(k.numSample);
    f.filtering(x.data(), k.numSample, whole.data());

    gammaToneStream stream(f, x.data(), k.numSample);
    std::vector<float> pieces(k.numSample);
    for (size_t s = 0; stream.produced() < k.numSample; ++s) {
      const int count =
          std::min(k.stretches[s % k.stretches.size()], k.numSample - stream.produced());
      stream.next(pieces.data() + stream.produced(), count);
    }
    for (int i = 0; i < k.numSample; ++i) ASSERT_EQ(pieces[i], whole[i]) << "sample " << i;
  }
}

// Channels made together in vector lanes give each channel's own response bit for bit, on
// every instruction set: lanes with group delays from 8 to 311 samples (each reaching the
// input's end at another step), fewer channels than lanes, stretches of any length, inputs
// shorter than a delay.
TEST(GammaToneLanes, EveryLaneGivesItsChannelsResponseBitForBit) {
  struct lanesCase {
    int sampFreq;
    int nChan;  ///< of a bank, whose channels first .. first + count - 1 are made together
    int first;
    int count;
    int numSample;
    int stretch;
  };
  const lanesCase cases[] = {
      {16000, 128, 0, 8, 3000, 700}, {16000, 128, 120, 8, 2000, 1}, {16000, 64, 10, 5, 1500, 333},
      {20000, 128, 0, 3, 200, 64},   {16000, 128, 60, 8, 0, 5},     {20000, 64, 32, 8, 5000, 5000},
  };
  for (int64_t target : hwy::SupportedAndGeneratedTargets())
    for (const lanesCase& k : cases) {
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(testing::Message()
                   << hwy::TargetName(target) << ": " << k.count << " channels from " << k.first
                   << " of " << k.nChan << ", " << k.numSample << " samples");
      std::vector<float> x = cosine(440.0, k.sampFreq, k.numSample);
      for (int i = 0; i < k.numSample; ++i) x[i] *= static_cast<float>(1 + i % 13);
      gammaToneFilterBank bank(bankPara(k.nChan, k.sampFreq));
      gammaToneLanes lanes(bank.filters + k.first, k.count, x.data(), k.numSample);
      std::vector<std::vector<float>> made(k.count, std::vector<float>(k.numSample));
      std::vector<float*> out(k.count);
      while (lanes.produced() < k.numSample) {
        for (int c = 0; c < k.count; ++c) out[c] = made[c].data() + lanes.produced();
        lanes.next(out.data(), std::min(k.stretch, k.numSample - lanes.produced()));
      }
      for (int c = 0; c < k.count; ++c) {
        std::vector<float> own(k.numSample);
        bank.filters[k.first + c]->filtering(x.data(), k.numSample, own.data());
        for (int i = 0; i < k.numSample; ++i)
          ASSERT_EQ(made[c][i], own[i]) << "channel " << k.first + c << ", sample " << i;
      }
    }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(GammaToneFilter, EmptySignalWritesNothing) {
  gammaToneFilter f(50.0f, 1.019f, 16000);
  float input = 1.0f;
  float guard = -7.0f;
  f.filtering(&input, 0, &guard);
  EXPECT_EQ(guard, -7.0f);

  gammaToneFilterBank bank(bankPara(4));
  bank.filtering(&input, 0, 2);
  EXPECT_EQ(bank.respAllocated[2], 1);
  EXPECT_NE(bank.response[2], nullptr);
}

TEST(GammaToneBank, FilteringAgainReplacesResponseAndStartsFromClearedState) {
  gammaToneFilterBank bank(bankPara(8));
  const std::vector<float> first = cosine(300.0, 16000, 50);
  const std::vector<float> second = cosine(700.0, 16000, 80);
  bank.filtering(first.data(), static_cast<int>(first.size()), 3);
  bank.filtering(second.data(), static_cast<int>(second.size()), 3);

  gammaToneFilter fresh(bank.filters[3]->cf, 1.019f, 16000);
  std::vector<float> expected(second.size());
  fresh.filtering(second.data(), static_cast<int>(second.size()), expected.data());
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(bank.response[3][i], expected[i]) << i;
  EXPECT_EQ(bank.respAllocated[3], 1);
  EXPECT_EQ(bank.respAllocated[2], 0);
  EXPECT_EQ(bank.response[2], nullptr);
}

}  // namespace
