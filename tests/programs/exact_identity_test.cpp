// The exact arithmetic path (HARMEX_EXACT=1) reproduces, byte for byte, the result files of the
// reference build on a table of inputs: both programs, several channel counts, text and WAV,
// harmonic complexes, noise, digital silence and the bundled example, at several thread counts.
//
// tests/programs/golden/ holds, per case, the SHA-256 digest of every file the run writes and
// the full pitch file (small, and the first place a difference shows), plus the digests of the
// shipped network files the references were made with.
//
// The references are made once with the reference binaries:
//   HARMEX_GOLDEN_WRITE=<directory with harmex and iterative>
//     build/tests/programs_tests --gtest_filter='*ExactIdentity*'
// which runs those binaries instead of the built ones and rewrites tests/programs/golden/.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(HARMEX_SOURCE_DIR) / "tests/programs/golden";
const fs::path kNetDir = fs::path(HARMEX_SOURCE_DIR) / "net";
const char* const kNetworkFiles[] = {"su.dat",        "mu.8.2.dat",    "maskToPitch.simple.dat",
                                     "net.SU.64.dat", "net.MU.64.dat", "net.twoCF.64.dat"};

enum class signalKind { twoComplexes, complexInNoise, noise, silence, example };
enum class fileKind { text, wav };

struct identityCase {
  const char* name;
  bool harmex;  ///< harmex, else iterative
  int nChan;
  signalKind signal;
  fileKind format;
  int threads;
  bool idealTrack;  ///< harmex with the example's reference track as its ideal pitch
};

const identityCase kCases[] = {
    {"two-complexes-64", true, 64, signalKind::twoComplexes, fileKind::text, 1, false},
    {"two-complexes-128-threads", true, 128, signalKind::twoComplexes, fileKind::text, 3, false},
    {"complex-in-noise-128-wav", true, 128, signalKind::complexInNoise, fileKind::wav, 1, false},
    {"noise-64-threads", true, 64, signalKind::noise, fileKind::text, 4, false},
    {"silence-128", true, 128, signalKind::silence, fileKind::wav, 2, false},
    {"example-128-threads", true, 128, signalKind::example, fileKind::text, 4, false},
    {"example-64-ideal", true, 64, signalKind::example, fileKind::text, 1, true},
    {"iterative-32", false, 32, signalKind::complexInNoise, fileKind::text, 1, false},
    {"iterative-64-wav-threads", false, 64, signalKind::twoComplexes, fileKind::wav, 2, false},
    {"iterative-128-threads", false, 128, signalKind::noise, fileKind::text, 4, false},
};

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
void addComplex(std::vector<double>& x, int rate, double f0Start, double f0End, double gain) {
  double phase = 0.0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double f0 = f0Start + (f0End - f0Start) * static_cast<double>(i) / n;
    for (int h = 1; h * f0 < 6000.0; ++h) x[i] += gain * std::cos(h * phase);
    phase += 2.0 * M_PI * f0 / rate;
  }
}

/// Sum of four uniform integers: roughly Gaussian, of RMS about rms.
void addNoise(std::vector<double>& x, double rms, std::uint64_t seed) {
  lcg g(seed);
  const double scale = rms / (2.0 * 32768.0 / std::sqrt(3.0));
  for (double& v : x) v += scale * (g.next() + g.next() + g.next() + g.next());
}

/// The signal of a case on the 16-bit integer scale, 1.2 s at rate Hz (the example as it is).
std::vector<int> caseSignal(signalKind kind, int rate) {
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

void writeText(const fs::path& path, const std::vector<int>& x) {
  std::ofstream out(path);
  for (int v : x) out << v << "\n";
}

void putLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((value >> (8 * b)) & 0xff));
}

/// 16-bit PCM mono WAV.
void writeWav(const fs::path& path, const std::vector<int>& x, int rate) {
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

std::string sha256(const fs::path& file) {
  const std::string cmd = "sha256sum " + shellQuote(file.string());
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "sha256sum failed";
  char digest[65] = {0};
  const size_t got = std::fread(digest, 1, 64, p);
  pclose(p);
  return got == 64 ? std::string(digest) : "sha256sum failed";
}

/// "name digest" lines.
std::map<std::string, std::string> readDigests(const fs::path& path) {
  std::map<std::string, std::string> digests;
  std::ifstream in(path);
  std::string name, digest;
  while (in >> name >> digest) digests[name] = digest;
  return digests;
}

void writeDigests(const fs::path& path, const std::map<std::string, std::string>& digests) {
  std::ofstream out(path);
  for (const auto& [name, digest] : digests) out << name << " " << digest << "\n";
}

std::map<std::string, std::string> networkDigests() {
  std::map<std::string, std::string> d;
  for (const char* name : kNetworkFiles) d[name] = sha256(kNetDir / name);
  return d;
}

/// The files a case's run writes, relative to its working directory.
std::vector<std::string> outputFiles(const identityCase& c) {
  const std::string n = std::to_string(c.nChan);
  if (!c.harmex) return {"corr." + n + ".dat", "env." + n + ".dat", "test1.txt", "test.txt"};
  return {"out." + n + ".pitch.dat", "out." + n + ".mask.dat", "corr." + n + ".dat",
          "env." + n + ".dat"};
}

programRun runCase(const identityCase& c, const fs::path& dir, const std::string& binDir) {
  const int rate = c.harmex ? 16000 : 20000;
  const std::vector<int> x = caseSignal(c.signal, rate);
  const std::string input = c.format == fileKind::wav ? "in.wav" : "in.txt";
  if (c.format == fileKind::wav)
    writeWav(dir / input, x, rate);
  else
    writeText(dir / input, x);
  const std::string program = binDir.empty() ? (c.harmex ? HARMEX_BIN : ITERATIVE_BIN)
                                             : binDir + (c.harmex ? "/harmex" : "/iterative");
  std::vector<std::string> args = {"HARMEX_EXACT=1",
                                   "HARMEX_THREADS=" + std::to_string(c.threads),
                                   "HARMEX_NET_DIR=" + kNetDir.string(),
                                   program,
                                   std::to_string(c.nChan),
                                   input};
  if (c.harmex) args.push_back("out");
  args.push_back("corr");
  args.push_back("env");
  if (c.idealTrack) args.push_back((fs::path(HARMEX_SOURCE_DIR) / "examples/mixture.ref").string());
  return runProgram(dir, "env", args);
}

/// The first line where two texts differ, for the failure message.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (int line = 1;; ++line) {
    const bool moreE = static_cast<bool>(std::getline(e, le));
    const bool moreA = static_cast<bool>(std::getline(a, la));
    if (!moreE && !moreA) return "no difference";
    if (!moreE || !moreA || le != la) {
      std::string where =
          "line " + std::to_string(line) + " (line 1 is the header, line k + 1 contour k)";
      size_t i = 0;
      while (i < le.size() && i < la.size() && le[i] == la[i]) ++i;
      const size_t from = le.rfind(' ', i) == std::string::npos ? 0 : le.rfind(' ', i);
      const auto excerpt = [from](const std::string& s) { return s.substr(from, 60); };
      return where + ", column " + std::to_string(i) + ":\n  expected ..." + excerpt(le) +
             "\n  actual   ..." + excerpt(la);
    }
  }
}

const char* goldenWriteDir() { return std::getenv("HARMEX_GOLDEN_WRITE"); }

class ExactIdentity : public ::testing::TestWithParam<identityCase> {};

TEST_P(ExactIdentity, ResultFilesEqualTheReferences) {
  const identityCase& c = GetParam();
  const char* writeFrom = goldenWriteDir();
  tempDir dir;
  const programRun r = runCase(c, dir.path(), writeFrom == nullptr ? "" : writeFrom);
  ASSERT_EQ(r.status, 0) << r.err;

  const fs::path digestFile = kGoldenDir / (std::string(c.name) + ".sha256");
  const fs::path pitchFile = kGoldenDir / (std::string(c.name) + ".pitch.dat");
  if (writeFrom != nullptr) {
    fs::create_directories(kGoldenDir);
    std::map<std::string, std::string> digests;
    for (const std::string& f : outputFiles(c)) digests[f] = sha256(dir / f);
    writeDigests(digestFile, digests);
    if (c.harmex)
      fs::copy_file(dir / outputFiles(c)[0], pitchFile, fs::copy_options::overwrite_existing);
    return;
  }

  const std::map<std::string, std::string> expected = readDigests(digestFile);
  ASSERT_FALSE(expected.empty()) << "no references in " << digestFile;
  if (c.harmex) {
    const std::string want = readWholeFile(pitchFile);
    const std::string got = readWholeFile(dir / outputFiles(c)[0]);
    EXPECT_TRUE(want == got) << c.name << ": pitch file differs from " << pitchFile << " at "
                             << firstDifference(want, got);
  }
  for (const std::string& f : outputFiles(c)) {
    const auto it = expected.find(f);
    ASSERT_NE(it, expected.end()) << "no reference digest for " << f;
    EXPECT_EQ(sha256(dir / f), it->second) << c.name << ": " << f << " differs from the reference ("
                                           << fs::file_size(dir / f) << " bytes written)";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactIdentity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<identityCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The references hold only for the networks they were made with.
TEST(ExactIdentityNetworks, ShippedNetworksAreThoseOfTheReferences) {
  const fs::path file = kGoldenDir / "networks.sha256";
  if (goldenWriteDir() != nullptr) {
    fs::create_directories(kGoldenDir);
    writeDigests(file, networkDigests());
    return;
  }
  EXPECT_EQ(readDigests(file), networkDigests())
      << "the networks in net/ changed since the references in " << kGoldenDir
      << " were made: remake them with the reference binaries (see " << __FILE__ << ")";
}

}  // namespace
