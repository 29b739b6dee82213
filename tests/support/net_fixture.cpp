/*
 * Builds small networks in which a few weights are set, so their results can be worked out by
 * hand, and writes them as a full set of network and track files. Each channel gets the same
 * single unit and multi unit network, so a result does not depend on which channel's network is
 * used.
 */
#include "support/net_fixture.h"

#include <vector>

#include "common/error.h"
#include "estimation/track_decoder.h"
#include "estimation/track_edges.h"
#include "estimation/track_selector.h"
#include "io/float_file.h"

namespace hxtest {

singleUnitNet ratioSingleUnitNet() {
  singleUnitNet n{};
  n.inWeight[0][0] = 10.0f;  // corrRatio is input 0 in both channel layouts
  n.hidBias[0] = -9.0f;
  n.outWeight[0] = 3.0f;
  return n;
}

multiUnitNet centreMultiUnitNet(int nChan) {
  multiUnitNet n{};
  const int w = multiUnitHalfWidth(nChan);
  const int rowLen = 2 * w + 1;
  // Inputs are laid out in rows of 2w + 1 channels, one row per frame, with row 2 the current
  // frame. For w = 2 a row holds 5 values and the centre is input 2 * 5 + 2 = 12.
  n.inWeight[2 * rowLen + w][0] = 2.0f;
  for (int row : {0, 1, 3, 4}) n.inWeight[row * rowLen + w][1] = 0.5f;
  n.outWeight[0] = 2.0f;
  n.outWeight[1] = 1.0f;
  return n;
}

twoCandidateNet differenceTwoCandidateNet() {
  twoCandidateNet n{};
  // The negative weight turns the order round: a difference of -0.5 feeds +2 to the hidden unit,
  // +0.5 feeds -2.
  n.inWeight[0][0] = -4.0f;
  n.outWeight[0] = 2.0f;
  return n;
}

bool writeNetworkDirectory(const std::string& dir, int nChan) {
  const std::vector<singleUnitNet> su(nChan, ratioSingleUnitNet());
  const std::vector<multiUnitNet> mu(nChan, centreMultiUnitNet(nChan));
  const std::vector<twoCandidateNet> twoCF(4, differenceTwoCandidateNet());
  const networkFileNames names = networkFilesFor(nChan);
  // The track's weights all 0 (posteriors at their plain scale): every state scores alike.
  std::vector<float> decoder(kDecoderBlockFloats * kDecoderBlocks, 0.0f);
  // Sets the last float of each block; with blocks of 10 floats these would be indices 9, 19 and
  // so on.
  for (int b = 0; b < kDecoderBlocks; ++b) decoder[(b + 1) * kDecoderBlockFloats - 1] = 1.0f;
  try {
    writeSingleUnitFile(dir + "/" + names.singleUnit, su.data(), nChan);
    writeMultiUnitFile(dir + "/" + names.multiUnit, mu.data(), nChan);
    writeTwoCandidateFile(dir + "/" + names.twoCandidate, twoCF.data());
    writeFloatFile(dir + "/" + kTrackWeightsFile, std::vector<float>(kTrackFileFloats, 0.0f));
    writeFloatFile(dir + "/" + kDecoderWeightsFile, decoder);
    writeFloatFile(dir + "/" + kEdgeWeightsFile,
                   std::vector<float>(kEdgeBlockFloats * kEdgeBlocks, 0.0f));
  } catch (const harmexError&) {
    return false;
  }
  return true;
}

}  // namespace hxtest
