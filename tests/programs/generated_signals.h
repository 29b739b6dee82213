// Deterministic test signals for the end-to-end runs: harmonic complexes, noise from a fixed
// integer sequence, digital silence and the bundled example, on the 16-bit integer scale, and
// writers for the text and WAV inputs the programs read.
#ifndef HARMEX_TESTS_PROGRAMS_GENERATED_SIGNALS_H
#define HARMEX_TESTS_PROGRAMS_GENERATED_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace generated {

namespace fs = std::filesystem;

enum class signalKind { twoComplexes, complexInNoise, noise, silence, example };
enum class fileKind { text, wav };

/// Uniform integers from a fixed linear congruential sequence: the same on every platform.
class lcg {
 public:
  explicit lcg(std::uint64_t seed) : state_(seed) {}
  /// In [-2^15, 2^15).
  int next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(state_ >> 48) - 32768;
  }

 private:
  std::uint64_t state_;
};

/// Harmonics of an F0 gliding linearly from f0Start to f0End Hz, up to 6 kHz, amplitude 1.
inline void addComplex(std::vector<double>& x, int rate, double f0Start, double f0End,
                       double gain) {
  double phase = 0.0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double f0 = f0Start + (f0End - f0Start) * static_cast<double>(i) / n;
    for (int h = 1; h * f0 < 6000.0; ++h) x[i] += gain * std::cos(h * phase);
    phase += 2.0 * M_PI * f0 / rate;
  }
}

/// Sum of four uniform integers: roughly Gaussian, of RMS about rms.
inline void addNoise(std::vector<double>& x, double rms, std::uint64_t seed) {
  lcg g(seed);
  const double scale = rms / (2.0 * 32768.0 / std::sqrt(3.0));
  for (double& v : x) v += scale * (g.next() + g.next() + g.next() + g.next());
}

/// The signal of a case on the 16-bit integer scale, 1.2 s at rate Hz (the example as it is).
inline std::vector<int> caseSignal(signalKind kind, int rate) {
  if (kind == signalKind::example) {
    std::ifstream in(fs::path(HARMEX_SOURCE_DIR) / "examples/mixture.txt");
    std::vector<int> x;
    double v;
    while (in >> v) x.push_back(static_cast<int>(std::lround(v)));
    return x;
  }
  std::vector<double> x(static_cast<size_t>(rate * 12 / 10), 0.0);
  switch (kind) {
    case signalKind::twoComplexes:
      addComplex(x, rate, 120.0, 150.0, 600.0);
      addComplex(x, rate, 210.0, 190.0, 400.0);
      addNoise(x, 50.0, 1);
      break;
    case signalKind::complexInNoise:
      addComplex(x, rate, 170.0, 140.0, 500.0);
      addNoise(x, 1500.0, 2);
      break;
    case signalKind::noise:
      addNoise(x, 2000.0, 3);
      break;
    default:
      break;
  }
  std::vector<int> samples(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const long v = std::lround(x[i]);
    samples[i] = static_cast<int>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
  return samples;
}

inline void writeText(const fs::path& path, const std::vector<int>& x) {
  std::ofstream out(path);
  for (int v : x) out << v << "\n";
}

inline void putLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((value >> (8 * b)) & 0xff));
}

/// 16-bit PCM mono WAV.
inline void writeWav(const fs::path& path, const std::vector<int>& x, int rate) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(2 * x.size());
  out.write("RIFF", 4);
  putLittleEndian(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  putLittleEndian(out, 16, 4);
  putLittleEndian(out, 1, 2);  // PCM
  putLittleEndian(out, 1, 2);  // mono
  putLittleEndian(out, static_cast<std::uint32_t>(rate), 4);
  putLittleEndian(out, static_cast<std::uint32_t>(2 * rate), 4);
  putLittleEndian(out, 2, 2);
  putLittleEndian(out, 16, 2);
  out.write("data", 4);
  putLittleEndian(out, dataBytes, 4);
  for (int v : x) putLittleEndian(out, static_cast<std::uint32_t>(v) & 0xffff, 2);
}

}  // namespace generated

#endif
