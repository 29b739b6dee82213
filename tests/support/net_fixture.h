// Network files of the exact little-endian layouts the programs read, with hand-chosen weights
// whose behaviour a test can predict:
//   - single unit: probability = sigmoid(3 sigmoid(10 corrRatio - 9)), rising steeply with
//     the autocorrelation ratio at the lag (0 at ratio 0.9, 0.5 at about 0.92, 0.98 at 1), so
//     that only lags very near a period pass the 0.5 probability threshold;
//   - multi unit: mask = sigmoid(2 sigmoid(2 p) + sigmoid(0.5 (sum of the centre channel's
//     probabilities in the four neighbouring frames))), p the centre unit's probability;
//   - two candidate (all three classes): sigmoid(2 sigmoid(-4 diff)), diff the mean of
//     p(smaller lag) - p(larger lag), so a positive result favours the larger lag when it has
//     the higher probabilities.
#ifndef HARMEX_TESTS_SUPPORT_NET_FIXTURE_H
#define HARMEX_TESTS_SUPPORT_NET_FIXTURE_H

#include <string>
#include <vector>

#include "model/pitch.h"

namespace hxtest {

/// Writes values as consecutive little-endian IEEE floats; returns false when the file cannot
/// be written.
bool writeFloatFile(const std::string& path, const std::vector<float>& values);

/// The values of each file in file order (hidden biases before output weights).
std::vector<float> singleUnitFileValues(const singleUnitNet* nets, int nChan);
std::vector<float> multiUnitFileValues(const multiUnitNet* nets, int nChan);
/// nets[1..3]; nets[0] is not part of the file.
std::vector<float> twoCandidateFileValues(const twoCandidateNet* nets);

singleUnitNet ratioSingleUnitNet();
multiUnitNet centreMultiUnitNet(int nChan);
twoCandidateNet differenceTwoCandidateNet();

/// Writes the three files named by networkFilesFor(nChan) into dir (which must exist) with the
/// networks above for every channel, and the track's weight files (track.dat, decoder.dat) all
/// 0; returns false when a file cannot be written.
bool writeNetworkDirectory(const std::string& dir, int nChan);

}  // namespace hxtest

#endif
