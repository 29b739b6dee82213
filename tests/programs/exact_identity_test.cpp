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

#include "generated_signals.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using generated::caseSignal;
using generated::fileKind;
using generated::signalKind;
using generated::writeText;
using generated::writeWav;

const fs::path kGoldenDir = fs::path(HARMEX_SOURCE_DIR) / "tests/programs/golden";
const fs::path kNetDir = fs::path(HARMEX_SOURCE_DIR) / "net";
const char* const kNetworkFiles[] = {"su.dat",        "mu.8.2.dat",    "maskToPitch.simple.dat",
                                     "net.SU.64.dat", "net.MU.64.dat", "net.twoCF.64.dat"};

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
