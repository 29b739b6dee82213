/*
 * Narrows trained double-precision weights to the fixed-size float networks and stores those as
 * raw floats. The to...Net functions convert one network each; the write...File functions queue
 * the values in a floatWriter, which touches the disk only in save. The files carry no header or
 * counts, so a reader must know the sizes and the order: input weights by input, hidden biases,
 * output weights, output bias.
 */
#include "net_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "corpus_data.h"

// Needs a network of 6 inputs and 5 hidden units, as the stride of 5 is fixed here.
singleUnitNet toSingleUnitNet(const mlpWeights& w) {
  singleUnitNet n;
  std::memset(&n, 0, sizeof n);
  for (int i = 0; i < 6; ++i)
    for (int h = 0; h < 5; ++h) n.inWeight[i][h] = static_cast<float>(w.inWeight[i * 5 + h]);
  for (int h = 0; h < 5; ++h) {
    n.hidBias[h] = static_cast<float>(w.hidBias[h]);
    n.outWeight[h] = static_cast<float>(w.outWeight[h]);
  }
  n.outBias = static_cast<float>(w.outBias);
  return n;
}

// Hidden units are fixed at 2, but the input count varies and must fit the struct's array; rows
// beyond nIn stay zero from the memset.
multiUnitNet toMultiUnitNet(const mlpWeights& w) {
  multiUnitNet n;
  std::memset(&n, 0, sizeof n);
  for (int i = 0; i < w.nIn; ++i)
    for (int h = 0; h < 2; ++h) n.inWeight[i][h] = static_cast<float>(w.inWeight[i * 2 + h]);
  for (int h = 0; h < 2; ++h) {
    n.hidBias[h] = static_cast<float>(w.hidBias[h]);
    n.outWeight[h] = static_cast<float>(w.outWeight[h]);
  }
  n.outBias = static_cast<float>(w.outBias);
  return n;
}

twoCandidateNet toTwoCandidateNet(const mlpWeights& w) {
  twoCandidateNet n;
  std::memset(&n, 0, sizeof n);
  for (int i = 0; i < 2; ++i)
    for (int h = 0; h < 3; ++h) n.inWeight[i][h] = static_cast<float>(w.inWeight[i * 3 + h]);
  for (int h = 0; h < 3; ++h) {
    n.hidBias[h] = static_cast<float>(w.hidBias[h]);
    n.outWeight[h] = static_cast<float>(w.outWeight[h]);
  }
  n.outBias = static_cast<float>(w.outBias);
  return n;
}

namespace {

/// Collects floats and writes them little-endian whatever the host's byte order.
class floatWriter {
 public:
  // Shifting the bit pattern fixes the byte order: 1.0f is 0x3F800000 and is stored as 00 00 80
  // 3F.
  void put(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
  }
  void save(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail(path + ": cannot create");
    // fclose is checked too, because buffered data may fail to reach the disk only then.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
      fail(path + ": write error");
  }

 private:
  std::vector<unsigned char> bytes;
};

}  // namespace

// Each network takes 30 + 5 + 5 + 1 = 41 floats, 164 bytes, and is identified only by its
// position.
void writeSingleUnitFile(const std::string& path, const std::vector<singleUnitNet>& nets) {
  floatWriter w;
  for (const singleUnitNet& n : nets) {
    for (int i = 0; i < 6; ++i)
      for (int h = 0; h < 5; ++h) w.put(n.inWeight[i][h]);
    for (int h = 0; h < 5; ++h) w.put(n.hidBias[h]);
    for (int h = 0; h < 5; ++h) w.put(n.outWeight[h]);
    w.put(n.outBias);
  }
  w.save(path);
}

// nIn applies to every network and sets the record length, 2 * nIn + 5 floats; unused input rows
// are not written.
void writeMultiUnitFile(const std::string& path, const std::vector<multiUnitNet>& nets, int nIn) {
  floatWriter w;
  for (const multiUnitNet& n : nets) {
    for (int i = 0; i < nIn; ++i) {
      w.put(n.inWeight[i][0]);
      w.put(n.inWeight[i][1]);
    }
    for (int h = 0; h < 2; ++h) w.put(n.hidBias[h]);
    for (int h = 0; h < 2; ++h) w.put(n.outWeight[h]);
    w.put(n.outBias);
  }
  w.save(path);
}

// Slots 1 to 3 are written and nets[0] is ignored: 13 floats each, 156 bytes in all.
void writeTwoCandidateFile(const std::string& path, const twoCandidateNet nets[4]) {
  floatWriter w;
  for (int k = 1; k <= 3; ++k) {
    for (int i = 0; i < 2; ++i)
      for (int h = 0; h < 3; ++h) w.put(nets[k].inWeight[i][h]);
    for (int h = 0; h < 3; ++h) w.put(nets[k].hidBias[h]);
    for (int h = 0; h < 3; ++h) w.put(nets[k].outWeight[h]);
    w.put(nets[k].outBias);
  }
  w.save(path);
}
