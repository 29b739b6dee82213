// Network files, written by the programs' own codec, with hand-chosen weights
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

#include "model/network_files.h"

namespace hxtest {

singleUnitNet ratioSingleUnitNet();
multiUnitNet centreMultiUnitNet(int nChan);
twoCandidateNet differenceTwoCandidateNet();

/// Writes the three files named by networkFilesFor(nChan) into dir (which must exist) with the
/// networks above for every channel (model/network_files.h), and the track's weight files
/// (track.dat, decoder.dat, edges.dat) all 0; false when a file cannot be written.
bool writeNetworkDirectory(const std::string& dir, int nChan);

}  // namespace hxtest

#endif
