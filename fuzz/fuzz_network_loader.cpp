// The network loader on arbitrary bytes in place of one of the three files of 64 channels
// (the others valid): wrong sizes and, with the content repeated to the expected size,
// every weight pattern, non-finite ones included. The first byte chooses the file and
// whether the content is repeated.
#include <vector>

#include "fuzz_input.h"
#include "model/pitch.h"
#include "programs/settings.h"

namespace {

constexpr int kChannels = 64;

void requireFinite(const float* x, size_t n) {
  hxfuzz::requireFinite(x, n, "a loaded weight is not finite");
}

/// Every field the loader fills must be finite.
void requireLoadedFinite(const pitchMask& pm) {
  const int nIn = multiUnitInputCount(kChannels);
  for (int c = 0; c < kChannels; ++c) {
    const singleUnitNet& s = pm.suNet[c];
    requireFinite(&s.inWeight[0][0], 30);
    requireFinite(s.hidBias, 5);
    requireFinite(s.outWeight, 5);
    requireFinite(&s.outBias, 1);
    const multiUnitNet& m = pm.muNet[c];
    requireFinite(&m.inWeight[0][0], 2 * static_cast<size_t>(nIn));
    requireFinite(m.hidBias, 2);
    requireFinite(m.outWeight, 2);
    requireFinite(&m.outBias, 1);
  }
  for (int k = 1; k <= kTwoCandidateBlocks; ++k) {
    const twoCandidateNet& t = pm.twoCFNet[k];
    requireFinite(&t.inWeight[0][0], 6);
    requireFinite(t.hidBias, 3);
    requireFinite(t.outWeight, 3);
    requireFinite(&t.outBias, 1);
  }
}

std::vector<std::uint8_t> sized(const std::uint8_t* data, size_t size, size_t bytes, bool repeat) {
  if (!repeat || size == 0) return std::vector<std::uint8_t>(data, data + size);
  std::vector<std::uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = data[i % size];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 3;
  const bool repeat = (data[0] & 4) != 0;
  const size_t expectedFloats[3] = {static_cast<size_t>(kChannels) * kSingleUnitBlockFloats,
                                    static_cast<size_t>(kChannels) * multiUnitBlockFloats(kChannels),
                                    static_cast<size_t>(kTwoCandidateBlocks) *
                                        kTwoCandidateBlockFloats};
  std::vector<std::uint8_t> contents[3];
  for (int k = 0; k < 3; ++k) contents[k].assign(expectedFloats[k] * 4, 0);
  contents[which] = sized(data + 1, size - 1, expectedFloats[which] * 4, repeat);
  const hxfuzz::memoryFile su(contents[0].data(), contents[0].size());
  const hxfuzz::memoryFile mu(contents[1].data(), contents[1].size());
  const hxfuzz::memoryFile twoCF(contents[2].data(), contents[2].size());

  const analysisSettings noNetworks{filterLengthRule::rounded, false, false};
  pitchMask pm(makeFeaturePara(harmexSettings(), kChannels), noNetworks);
  hxfuzz::refusedOrChecked([&] {
    pm.readNet(su.path(), mu.path(), twoCF.path());
    requireLoadedFinite(pm);
  });
  return 0;
}
