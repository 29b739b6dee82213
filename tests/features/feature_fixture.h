// Helpers of the feature tests: analysis parameters, synthetic channel responses lent to a
// filterbank, and a scratch working directory.
#ifndef HARMEX_TESTS_FEATURES_FEATURE_FIXTURE_H
#define HARMEX_TESTS_FEATURES_FEATURE_FIXTURE_H

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "features/feature.h"
#include "periphery/gamma_tone.h"

// The band limits equal those lentResponses gives its bank, so a feature built from these
// parameters describes that bank when nChan is its row count and the rate is the same.
inline featurePara analysisParams(int nChan, int sampFreq) {
  featurePara p;
  p.gtPara = gammaTonePara{50.0f, 8000.0f, nChan, sampFreq};
  p.envLowFreq = 50.0f;
  p.envHighFreq = 450.0f;
  p.envTransWidth = 20.0f;
  p.crossCorrThreshold = 0.985f;
  p.envCrossCorrThreshold = 0.985f;
  p.probThreshold = 0.75f;
  return p;
}

// The default for exact is evaluated at each call that omits it; a test comparing the two paths
// passes it explicitly.
inline analysisSettings analysisOptions(bool debugFiles, bool exact = exactArithmetic()) {
  analysisSettings s;
  s.envFilterLength = filterLengthRule::rounded;
  s.writeDebugFiles = debugFiles;
  s.loadNetworks = false;
  s.exact = exact;
  return s;
}

inline const char* pathName(bool exact) { return exact ? "exact path" : "fast path"; }

/// A filterbank whose responses are given rows instead of filtered input; the rows stay owned
/// here and are taken back before the bank is destroyed.
class lentResponses {
 public:
  // The channel count is read from rows_, not from the moved-from argument, which works because
  // rows_ is declared, and so initialised, before bank_.
  lentResponses(int sampFreq, std::vector<std::vector<float>> rows)
      : rows_(std::move(rows)),
        bank_(gammaTonePara{50.0f, 8000.0f, static_cast<int>(rows_.size()), sampFreq}) {
    for (size_t c = 0; c < rows_.size(); ++c) {
      bank_.respAllocated[c] = 0;
      // The bank points straight into rows_, so the rows must not be resized while it is in use.
      bank_.response[c] = rows_[c].data();
    }
  }
  ~lentResponses() {
    for (size_t c = 0; c < rows_.size(); ++c) bank_.response[c] = nullptr;
  }
  // A copied bank would still point into the source object's rows.
  lentResponses(const lentResponses&) = delete;
  lentResponses& operator=(const lentResponses&) = delete;

  gammaToneFilterBank* bank() { return &bank_; }
  // Takes the first row's length for all, so there must be at least one row and the rows should be
  // equally long.
  int numSample() const { return static_cast<int>(rows_[0].size()); }
  const std::vector<float>& row(int c) const { return rows_[c]; }

 private:
  std::vector<std::vector<float>> rows_;
  gammaToneFilterBank bank_;
};

// The period is in samples, not seconds: 97 at 20 kHz is a tone of about 206 Hz.
inline std::vector<float> sineWave(int n, double period, float amplitude) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * i / period));
  return x;
}

// The generator is seeded afresh on each call, so equal arguments repeat the same samples within
// one build, and different seeds give different noise.
inline std::vector<float> gaussianNoise(int n, unsigned seed, float sd) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0f, sd);
  std::vector<float> x(n);
  for (float& v : x) v = dist(gen);
  return x;
}

/// A fresh temporary directory that is the working directory while the object lives.
class scratchWorkingDir {
 public:
  scratchWorkingDir() : previous_(std::filesystem::current_path()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "harmex-feat-XXXXXX").string();
    // mkdtemp overwrites the X's of its argument in place, hence the mutable local string.
    path_ = mkdtemp(tmpl.data());
    std::filesystem::current_path(path_);
  }
  ~scratchWorkingDir() {
    // Leaves the directory before deleting it, so the process is not left in a removed working
    // directory.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  scratchWorkingDir(const scratchWorkingDir&) = delete;
  scratchWorkingDir& operator=(const scratchWorkingDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Binary mode keeps line endings as written. A file that cannot be opened gives an empty string,
// the same as an empty file.
inline std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#endif
