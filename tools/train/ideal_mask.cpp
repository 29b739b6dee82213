/*
 * Marks each time-frequency unit where the target holds more energy than the noise. Both signals
 * pass separately through the same kind of filterbank, and their windowed energies are compared
 * unit by unit.
 */
#include "ideal_mask.h"

#include <algorithm>

#include "periphery/gamma_tone.h"
#include "programs/settings.h"

namespace {
constexpr int kHop = 160;     // samples per 10-ms frame at 16 kHz
constexpr int kWindow = 320;  // samples per 20-ms window
}  // namespace

int frameCount(int numSample) { return numSample / kHop; }

std::vector<double> unitEnergies(const std::vector<float>& signal, int nChan) {
  const int n = static_cast<int>(signal.size());
  const int numFrame = frameCount(n);
  std::vector<double> energy(static_cast<size_t>(numFrame) * nChan, 0.0);
  gammaToneFilterBank bank(makeFeaturePara(harmexSettings(), nChan).gtPara);
  for (int c = 0; c < nChan; ++c) {
    bank.filtering(signal.data(), n, c);
    const float* r = bank.response[c];
    for (int j = 0; j < numFrame; ++j) {
      double e = 0.0;
      // Windows overlap by half, and the last is cut at the signal's end: with 480 samples, frame
      // 2 sums only 320 to 479.
      for (int i = j * kHop; i < std::min(n, j * kHop + kWindow); ++i)
        e += static_cast<double>(r[i]) * r[i];
      energy[static_cast<size_t>(j) * nChan + c] = e;
    }
  }
  return energy;
}

idealMask computeIdealMask(const std::vector<float>& target, const std::vector<float>& noise,
                           int nChan) {
  const std::vector<double> et = unitEnergies(target, nChan);
  const std::vector<double> en = unitEnergies(noise, nChan);
  idealMask m;
  m.nChan = nChan;
  m.numFrame = frameCount(static_cast<int>(target.size()));
  m.unit.resize(et.size());
  // Ties, including silence in both, give 0. The noise needs at least as many frames as the
  // target.
  for (size_t i = 0; i < et.size(); ++i) m.unit[i] = et[i] > en[i] ? 1 : 0;
  return m;
}
