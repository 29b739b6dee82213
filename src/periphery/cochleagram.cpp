#include "periphery/cochleagram.h"

#include <cmath>

#include "common/capacity.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"

cochleagram computeCochleagram(const std::vector<float>& signal, int nChan, int sampFreq,
                               int numFrame) {
  gammaToneFilterBank bank(gammaTonePara{kLowCF, kHighCF, nChan, sampFreq});
  cochleagram g;
  g.nChan = nChan;
  g.numFrame = numFrame;
  g.level.assign(static_cast<size_t>(numFrame) * nChan, kSilenceDb);
  const int n = static_cast<int>(signal.size());
  const int hop = frameStepSamples(sampFreq);
  for (int c = 0; c < nChan; ++c) {
    g.cf.push_back(bank.filters[c]->cf);
    bank.filtering(signal.data(), n, c);
    const float* r = bank.response[c];
    for (int j = 0; j < numFrame; ++j) {
      double sumSq = 0.0;
      for (int i = j * hop; i < j * hop + 2 * hop && i < n; ++i)
        sumSq += static_cast<double>(r[i]) * r[i];
      const double meanSq = sumSq / (2 * hop);
      if (meanSq > 0.0)
        g.level[static_cast<size_t>(j) * nChan + c] =
            std::fmax(kSilenceDb, static_cast<float>(10.0 * std::log10(meanSq)));
    }
  }
  return g;
}
