// Feature pass over the mixtures of a corpus split: computes every mixture's features as
// harmex does for the lags the networks are trained for, and keeps what training needs, per
// unit, at the frame's reference lag (or, in frames the reference marks unvoiced or whose
// reference lies outside those lags, at a random lag of them).
#ifndef HARMEX_TOOLS_TRAIN_EXTRACT_H
#define HARMEX_TOOLS_TRAIN_EXTRACT_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "unit_inputs.h"

/// Correlogram rows of one unit over lags 0 to the highest lag trained for, for probabilities
/// at any lag.
struct unitRows {
  float acf[kHighestPitchLag + 1];
  float envAcf[kHighestPitchLag + 1];
  float acfZeroCross, envZeroCross;
  unitFeatures at(int lag) const {
    return {acf[lag], acf[0], envAcf[lag], envAcf[0], acfZeroCross, envZeroCross};
  }
};

/// A voiced frame kept whole for the two-candidate networks: the rows of its target-dominated
/// units.
struct candidateFrame {
  int frame = 0;
  int ref = 0;
  std::vector<int> chans;
  std::vector<unitRows> rows;
};

struct utteranceUnits {
  std::string id;
  pitchLagRange lags;  ///< the lags the networks are trained for
  int numFrame = 0;
  int nChan = 0;
  std::vector<int> ref;              ///< reference lag per frame within lags, else 0
  std::vector<int> lag;              ///< lag of the single-unit inputs per frame
  std::vector<std::uint8_t> ibm;     ///< [frame * nChan + chan]
  std::vector<float> suIn;           ///< [(frame * nChan + chan) * 6 + i]
  std::vector<std::uint8_t> finite;  ///< [frame * nChan + chan]: all six inputs finite
  /// A wrong lag per frame (0 = none): twice the reference lag in voiced frames (when at most
  /// lags.hi), one random lag per unvoiced stretch elsewhere; with the inputs there.
  std::vector<int> altLag;
  std::vector<float> altIn;
  std::vector<candidateFrame> candidates;
};

struct extractOptions {
  int nChan = 128;
  /// The pitch lags searched by the runs the networks are for: the features are computed as a
  /// run of that range computes them (its correlogram rows reach its highest lag).
  pitchLagRange lags = kDefaultPitchLagRange;
  int candidateFramesPerUtterance = 8;
  std::uint64_t seed = 7;
};

/// Reads one mixture (base path without extension) and extracts its units.
utteranceUnits extractUtterance(const std::string& base, const std::string& id,
                                const extractOptions& opt);

/// All mixtures named in ids, under dir, in order, on `threads` threads.
std::vector<utteranceUnits> extractAll(const std::string& dir, const std::vector<std::string>& ids,
                                       const extractOptions& opt, int threads);

#endif
