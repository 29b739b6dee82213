#include "support/net_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "estimation/track_decoder.h"
#include "estimation/track_selector.h"

namespace hxtest {

bool writeFloatFile(const std::string& path, const std::vector<float>& values) {
  std::vector<unsigned char> bytes;
  bytes.reserve(values.size() * 4);
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

std::vector<float> singleUnitFileValues(const singleUnitNet* nets, int nChan) {
  std::vector<float> v;
  for (int c = 0; c < nChan; ++c) {
    const singleUnitNet& n = nets[c];
    for (int i = 0; i < 6; ++i)
      for (int h = 0; h < 5; ++h) v.push_back(n.inWeight[i][h]);
    for (int h = 0; h < 5; ++h) v.push_back(n.hidBias[h]);
    for (int h = 0; h < 5; ++h) v.push_back(n.outWeight[h]);
    v.push_back(n.outBias);
  }
  return v;
}

std::vector<float> multiUnitFileValues(const multiUnitNet* nets, int nChan) {
  std::vector<float> v;
  const int nIn = multiUnitInputCount(nChan);
  for (int c = 0; c < nChan; ++c) {
    const multiUnitNet& n = nets[c];
    for (int i = 0; i < nIn; ++i) {
      v.push_back(n.inWeight[i][0]);
      v.push_back(n.inWeight[i][1]);
    }
    for (int h = 0; h < 2; ++h) v.push_back(n.hidBias[h]);
    for (int h = 0; h < 2; ++h) v.push_back(n.outWeight[h]);
    v.push_back(n.outBias);
  }
  return v;
}

std::vector<float> twoCandidateFileValues(const twoCandidateNet* nets) {
  std::vector<float> v;
  for (int k = 1; k <= kTwoCandidateBlocks; ++k) {
    const twoCandidateNet& n = nets[k];
    for (int i = 0; i < 2; ++i)
      for (int h = 0; h < 3; ++h) v.push_back(n.inWeight[i][h]);
    for (int h = 0; h < 3; ++h) v.push_back(n.hidBias[h]);
    for (int h = 0; h < 3; ++h) v.push_back(n.outWeight[h]);
    v.push_back(n.outBias);
  }
  return v;
}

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
  n.inWeight[2 * rowLen + w][0] = 2.0f;
  for (int row : {0, 1, 3, 4}) n.inWeight[row * rowLen + w][1] = 0.5f;
  n.outWeight[0] = 2.0f;
  n.outWeight[1] = 1.0f;
  return n;
}

twoCandidateNet differenceTwoCandidateNet() {
  twoCandidateNet n{};
  n.inWeight[0][0] = -4.0f;
  n.outWeight[0] = 2.0f;
  return n;
}

bool writeNetworkDirectory(const std::string& dir, int nChan) {
  std::vector<singleUnitNet> su(nChan, ratioSingleUnitNet());
  std::vector<multiUnitNet> mu(nChan, centreMultiUnitNet(nChan));
  std::vector<twoCandidateNet> twoCF(4, differenceTwoCandidateNet());
  const networkFileNames names = networkFilesFor(nChan);
  // The track's weights all 0 (posteriors at their plain scale): every state scores alike.
  std::vector<float> decoder(kDecoderBlockFloats * kDecoderBlocks, 0.0f);
  for (int b = 0; b < kDecoderBlocks; ++b) decoder[(b + 1) * kDecoderBlockFloats - 1] = 1.0f;
  return writeFloatFile(dir + "/" + names.singleUnit, singleUnitFileValues(su.data(), nChan)) &&
         writeFloatFile(dir + "/" + names.multiUnit, multiUnitFileValues(mu.data(), nChan)) &&
         writeFloatFile(dir + "/" + names.twoCandidate, twoCandidateFileValues(twoCF.data())) &&
         writeFloatFile(dir + "/" + kTrackWeightsFile,
                        std::vector<float>(kTrackFileFloats, 0.0f)) &&
         writeFloatFile(dir + "/" + kDecoderWeightsFile, decoder);
}

}  // namespace hxtest
