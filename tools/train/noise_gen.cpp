/*
 * Builds the interfering signals and room responses that are mixed with speech. makeNoise picks a
 * generator by type name, and each generator draws from the caller's random stream, so the result
 * depends on the seed and on what was drawn before; adding, removing or reordering a draw changes
 * later output. Levels differ between generators and are left for the caller to scale. The
 * speech-shaped type needs the spectrum that averagePowerSpectrum computes, stored in the sources
 * beforehand. roomImpulseResponse and convolveSameLength form a separate pair that adds
 * reverberation to a signal.
 */
#include "noise_gen.h"

#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRate = 16000.0;

/// In-place radix-2 complex FFT; sign -1 forward, +1 inverse (unscaled).
void fftInPlace(std::vector<std::complex<double>>& x, int sign) {
  // The length must be a power of two, because both the index reversal and the doubling of len
  // rely on it.
  const size_t n = x.size();
  // Here j follows i with its bits reversed, by carrying an increment from the top bit downwards.
  // For n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Each pair is met twice, so it is swapped on one of the two meetings; a second swap would
    // undo the first.
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = sign * 2.0 * kPi / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        // The factor is computed afresh for each k, so rounding errors do not build up as they
        // would in a running product.
        const std::complex<double> w = std::polar(1.0, ang * static_cast<double>(k));
        const std::complex<double> u = x[i + k];
        const std::complex<double> v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
  }
}

// The half-sample offset makes the window symmetric. Two copies shifted by n / 2 sum to 1, so
// half-overlapping frames weight the inner samples evenly.
double hann(int i, int n) { return 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / n); }

std::vector<float> white(int n, randomStream& rng) {
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(rng.gaussian());
  return x;
}

/// White noise through a three-pole approximation of a -3 dB/octave slope.
std::vector<float> pink(int n, randomStream& rng) {
  std::vector<float> x(n);
  double b0 = 0, b1 = 0, b2 = 0;
  for (float& v : x) {
    const double w = rng.gaussian();
    // Three one-pole filters with staggered corner frequencies add up to the slope. They start
    // from zero, and the slowest has a time constant of about 425 samples, so the lowest
    // frequencies take some 27 ms to build up.
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    v = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
  }
  return x;
}

/// Random-phase noise with the speech's long-term spectrum (overlap-add of half-overlapping,
/// sine-windowed blocks, which sum to a constant gain).
std::vector<float> speechShaped(int n, const std::vector<double>& spectrum, randomStream& rng) {
  const int len = kSpectrumPoints, hop = len / 2;
  std::vector<float> x(n, 0.0f);
  std::vector<std::complex<double>> block(len);
  // Starting one hop before zero lets two blocks cover the first samples too; otherwise the noise
  // would fade in. The blocks are independent, so their powers add, and the squared sine windows
  // of two overlapping blocks sum to 1.
  for (int start = -hop; start < n; start += hop) {
    for (int k = 0; k <= len / 2; ++k) {
      // The spectrum holds power, hence the root. It must have len / 2 + 1 = 257 entries.
      const double mag = std::sqrt(spectrum[k]);
      const double phase = 2.0 * kPi * rng.uniform();
      // The first and middle bins of a real signal have no imaginary part, so they get a random
      // signed amplitude instead of a phase.
      block[k] = (k == 0 || k == len / 2) ? std::complex<double>(mag * rng.gaussian(), 0.0)
                                          : std::polar(mag, phase);
      // Mirroring the conjugate makes the inverse transform real, so taking the real part below
      // loses nothing.
      if (k > 0 && k < len / 2) block[len - k] = std::conj(block[k]);
    }
    fftInPlace(block, 1);
    for (int i = 0; i < len; ++i) {
      const int t = start + i;
      if (t >= 0 && t < n)
        x[t] += static_cast<float>(block[i].real() * std::sin(kPi * (i + 0.5) / len));
    }
  }
  return x;
}

/// One utterance of another talker, looped from a random offset.
void addTalker(std::vector<float>& x, const talkerSignal& t, randomStream& rng) {
  const int len = static_cast<int>(t.samples.size());
  if (len == 0) return;
  double energy = 0;
  for (float v : t.samples) energy += static_cast<double>(v) * v;
  // Scaling to unit RMS makes the talkers of a babble equally loud, whatever their recording
  // level. The small constant keeps an all-zero utterance from dividing by zero.
  const double gain = 1.0 / std::sqrt(energy / len + 1e-20);
  int pos = rng.range(0, len - 1);
  for (float& v : x) {
    v += static_cast<float>(t.samples[pos] * gain);
    if (++pos == len) pos = 0;
  }
}

/// An utterance of a speaker other than avoid; with recordedOnly, of a recorded speaker.
const talkerSignal* pickTalker(const noiseSources& s, const std::string& avoid, bool recordedOnly,
                               randomStream& rng) {
  std::vector<const talkerSignal*> others;
  for (const talkerSignal& t : s.speech)
    if (t.speaker != avoid && (t.recorded || !recordedOnly)) others.push_back(&t);
  // Null tells the caller that no talker fits. Otherwise the result points into s.speech and is
  // valid while that vector is unchanged.
  if (others.empty()) return nullptr;
  return others[rng.range(0, static_cast<int>(others.size()) - 1)];
}

// Asked before restricting the choice to recorded speakers, so that a split without one falls back
// to the other voices rather than to white noise.
bool hasRecordedTalker(const noiseSources& s, const std::string& avoid) {
  for (const talkerSignal& t : s.speech)
    if (t.recorded && t.speaker != avoid) return true;
  return false;
}

std::vector<float> talkers(int n, int count, const noiseSources& s, const std::string& avoid,
                           randomStream& rng, bool recordedOnly = false) {
  std::vector<float> x(n, 0.0f);
  // Talkers are drawn independently, so a babble may hold the same speaker or utterance more than
  // once, usually at different offsets.
  for (int i = 0; i < count; ++i) {
    const talkerSignal* t = pickTalker(s, avoid, recordedOnly, rng);
    // The pool is the same on each pass, so this can happen only on the first one and no mixed
    // talker is lost.
    if (t == nullptr) return white(n, rng);
    addTalker(x, *t, rng);
  }
  return x;
}

/// Three steady tones switched on and off in stretches of 0.2 to 0.8 s (10-ms ramps).
std::vector<float> tones(int n, randomStream& rng) {
  std::vector<float> x(n, 0.0f);
  for (int k = 0; k < 3; ++k) {
    // Uniform on a logarithmic scale from 150 to 4000 Hz, so low octaves are as likely as high
    // ones; a draw of 0.5 gives about 775 Hz.
    const double f = 150.0 * std::pow(4000.0 / 150.0, rng.uniform());
    const double phase0 = 2.0 * kPi * rng.uniform();
    bool on = rng.uniform() < 0.7;
    int next = static_cast<int>(kRate * (0.2 + 0.6 * rng.uniform()));
    double level = on ? 1.0 : 0.0;
    for (int t = 0; t < n; ++t) {
      if (t == next) {
        on = !on;
        next += static_cast<int>(kRate * (0.2 + 0.6 * rng.uniform()));
      }
      // The level closes 1/160 of the remaining gap per sample, reaching about 63 % after 10 ms.
      // Switching it abruptly would add clicks.
      level += ((on ? 1.0 : 0.0) - level) / 160.0;
      x[t] += static_cast<float>(level * std::sin(phase0 + 2.0 * kPi * f * t / kRate));
    }
  }
  return x;
}

/// A frequency-modulated harmonic tone: carrier 600-1400 Hz swept by +-30 % at 0.3-3 Hz.
std::vector<float> siren(int n, randomStream& rng) {
  std::vector<float> x(n);
  const double fc = 600.0 + 800.0 * rng.uniform();
  const double rate = 0.3 + 2.7 * rng.uniform();
  const bool triangular = rng.uniform() < 0.5;
  double phase = 0.0;
  const double amp[4] = {1.0, 0.5, 0.3, 0.2};
  for (int t = 0; t < n; ++t) {
    const double cyc = std::fmod(rate * t / kRate, 1.0);
    // The triangle runs from 1 at the start of a cycle to -1 in its middle and back to 1.
    const double m = triangular ? 4.0 * std::fabs(cyc - 0.5) - 1.0 : std::sin(2.0 * kPi * cyc);
    // The phase is accumulated from the momentary frequency, which keeps the wave continuous
    // during the sweep. The highest partial is 4 * 1400 * 1.3 = 7280 Hz, below the 8 kHz limit.
    phase += 2.0 * kPi * fc * (1.0 + 0.3 * m) / kRate;
    double v = 0.0;
    for (int h = 0; h < 4; ++h) v += amp[h] * std::sin((h + 1) * phase);
    x[t] = static_cast<float>(v);
  }
  return x;
}

/// Sequences of one to three harmonic notes (82 to 1046 Hz) with plucked envelopes.
std::vector<float> music(int n, randomStream& rng) {
  std::vector<float> x(n, 0.0f);
  for (int start = 0; start < n;) {
    const int dur = static_cast<int>(kRate * (0.15 + 0.45 * rng.uniform()));
    const int voices = rng.range(1, 3);
    for (int v = 0; v < voices; ++v) {
      // Equal-tempered semitones around 440 Hz at number 69; number 40 gives about 82 Hz.
      const double f0 = 440.0 * std::pow(2.0, (rng.range(40, 84) - 69) / 12.0);
      const double tau = kRate * (0.2 + 0.6 * rng.uniform());
      // A note rings up to 1600 samples (0.1 s) into the next chord, since start advances by dur
      // alone.
      for (int t = 0; t < dur + 1600 && start + t < n; ++t) {
        const double env = std::min(1.0, t / 160.0) * std::exp(-t / tau);
        double s = 0.0;
        // Partials stop below 7500 Hz to avoid aliasing at 16 kHz: a 1046 Hz note gets 7 of them,
        // an 82 Hz note all 10.
        for (int h = 1; h <= 10 && h * f0 < 7500.0; ++h)
          s += std::sin(2.0 * kPi * h * f0 * t / kRate) / h;
        x[start + t] += static_cast<float>(env * s);
      }
    }
    start += dur;
  }
  return x;
}

/// Recorded noises concatenated from random files and offsets.
std::vector<float> natural(int n, const noiseSources& s, randomStream& rng) {
  std::vector<float> x;
  x.reserve(n);
  while (static_cast<int>(x.size()) < n) {
    const std::vector<float>& src = s.natural[rng.range(0, static_cast<int>(s.natural.size()) - 1)];
    // An empty recording adds nothing and another is drawn, so at least one must have samples.
    if (src.empty()) continue;
    double energy = 0;
    for (float v : src) energy += static_cast<double>(v) * v;
    const double gain = 1.0 / std::sqrt(energy / src.size() + 1e-20);
    // The offset lies in the first half, so each pass adds samples and uses about half of the
    // recording or more, unless n is reached.
    for (size_t i = rng.range(0, static_cast<int>(src.size()) / 2);
         i < src.size() && static_cast<int>(x.size()) < n; ++i)
      x.push_back(static_cast<float>(src[i] * gain));
  }
  return x;
}

}  // namespace

std::vector<double> averagePowerSpectrum(const std::vector<talkerSignal>& speech) {
  const int len = kSpectrumPoints;
  std::vector<double> power(len / 2 + 1, 0.0);
  std::vector<std::complex<double>> block(len);
  long frames = 0;
  for (const talkerSignal& t : speech) {
    const int n = static_cast<int>(t.samples.size());
    // Utterances shorter than one frame, and the incomplete end of longer ones, do not contribute.
    for (int start = 0; start + len <= n; start += len / 2) {
      for (int i = 0; i < len; ++i) block[i] = t.samples[start + i] * hann(i, len);
      fftInPlace(block, -1);
      for (int k = 0; k <= len / 2; ++k) power[k] += std::norm(block[k]);
      ++frames;
    }
  }
  // Without a single full frame the spectrum is flat, which still gives speechShaped usable input.
  for (double& p : power) p = frames > 0 ? p / frames : 1.0;
  return power;
}

std::vector<std::string> noiseTypes(bool withNatural) {
  std::vector<std::string> t = {"white",  "pink",  "speechshaped", "babble",
                                "talker", "tones", "siren",        "music"};
  if (withNatural) t.insert(t.begin(), "natural");
  return t;
}

std::vector<float> makeNoise(const std::string& type, int n, const noiseSources& s,
                             const std::string& targetSpeaker, randomStream& rng) {
  // With no recordings this type falls through to white noise at the end, as an unknown name does.
  if (type == "natural" && !s.natural.empty()) return natural(n, s, rng);
  if (type == "pink") return pink(n, rng);
  if (type == "speechshaped") return speechShaped(n, s.speechSpectrum, rng);
  if (type == "babble") return talkers(n, 6, s, targetSpeaker, rng);
  if (type == "talker") return talkers(n, 1, s, targetSpeaker, rng);
  if (type == kRecordedTalkerNoise)
    return talkers(n, 1, s, targetSpeaker, rng, hasRecordedTalker(s, targetSpeaker));
  if (type == "tones") return tones(n, rng);
  if (type == "siren") return siren(n, rng);
  if (type == "music") return music(n, rng);
  return white(n, rng);
}

std::vector<float> roomImpulseResponse(double rt60, randomStream& rng) {
  const int length = static_cast<int>(rt60 * kRate);
  const int tailStart = static_cast<int>(0.002 * kRate);
  // Amplitude decays by 60 dB (a factor 1000) in rt60 seconds.
  const double decayPerSample = std::log(1000.0) / (rt60 * kRate);
  std::vector<double> tail(length, 0.0);
  double tailEnergy = 0.0;
  for (int n = tailStart; n < length; ++n) {
    tail[n] = rng.gaussian() * std::exp(-decayPerSample * n);
    tailEnergy += tail[n] * tail[n];
  }
  // The gain uses the energy of the tail actually drawn, so the direct-to-reverberant ratio does
  // not vary with the random numbers.
  const double wantedEnergy = rt60 / 0.2;
  const double gain = std::sqrt(wantedEnergy / (tailEnergy + 1e-30));
  std::vector<float> h(length, 0.0f);
  // The direct path has no delay, so reverberant speech stays aligned with its dry version. The
  // response needs at least one sample.
  h[0] = 1.0f;
  for (int n = tailStart; n < length; ++n) h[n] = static_cast<float>(gain * tail[n]);
  return h;
}

std::vector<float> convolveSameLength(const std::vector<float>& x, const std::vector<float>& h) {
  const size_t n = x.size();
  std::vector<double> y(n, 0.0);
  for (size_t k = 0; k < h.size() && k < n; ++k) {
    // Skips the silent gap between the direct path and the tail.
    if (h[k] == 0.0f) continue;
    for (size_t i = k; i < n; ++i) y[i] += static_cast<double>(h[k]) * x[i - k];
  }
  return std::vector<float>(y.begin(), y.end());
}
