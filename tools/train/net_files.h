// Conversion of trained weights into the run-time network records and the writers of the
// three network files (bare little-endian float32 sequences).
#ifndef HARMEX_TOOLS_TRAIN_NET_FILES_H
#define HARMEX_TOOLS_TRAIN_NET_FILES_H

#include <string>
#include <vector>

#include "mlp.h"
#include "model/pitch.h"

singleUnitNet toSingleUnitNet(const mlpWeights& w);
multiUnitNet toMultiUnitNet(const mlpWeights& w);
twoCandidateNet toTwoCandidateNet(const mlpWeights& w);

/// Per channel: the input-major input weights, hidden biases, output weights, output bias.
void writeSingleUnitFile(const std::string& path, const std::vector<singleUnitNet>& nets);
/// Per channel: nIn (input, hidden) weight pairs, hidden biases, output weights, output bias.
void writeMultiUnitFile(const std::string& path, const std::vector<multiUnitNet>& nets, int nIn);
/// Classes 1, 2, 3: input weights of inputs 0 and 1, hidden biases, output weights, output bias.
void writeTwoCandidateFile(const std::string& path, const twoCandidateNet nets[4]);

#endif
