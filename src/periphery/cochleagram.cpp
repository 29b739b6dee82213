#include "periphery/cochleagram.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/capacity.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"

// Each channel's response is streamed two frame steps at a time, so that one window of it is
// held rather than the whole signal's: its sum of squares runs over the window's samples in
// order, as over the whole response.
cochleagram computeCochleagram(const std::vector<float>& signal, int nChan, int sampFreq,
                               int numFrame) {
  gammaToneFilterBank bank(gammaTonePara{kLowCF, kHighCF, nChan, sampFreq});
  cochleagram g;
  g.nChan = nChan;
  g.numFrame = numFrame;
  g.level.assign(static_cast<size_t>(numFrame) * nChan, kSilenceDb);
  const long n = static_cast<long>(signal.size());
  const int hop = frameStepSamples(sampFreq);
  std::vector<float> window(2 * hop);  // samples j * hop to j * hop + 2 hop - 1
  for (int c = 0; c < nChan; ++c) {
    g.cf.push_back(bank.filters[c]->cf);
    gammaToneStream response(*bank.filters[c], signal.data(), static_cast<int>(n));
    response.next(window.data(), hop);
    for (int j = 0; j < numFrame; ++j) {
      response.next(window.data() + hop, hop);
      const long start = static_cast<long>(j) * hop;
      double sumSq = 0.0;
      for (long i = start; i < start + 2 * hop && i < n; ++i)
        sumSq += static_cast<double>(window[i - start]) * window[i - start];
      const double meanSq = sumSq / (2 * hop);
      if (meanSq > 0.0)
        g.level[static_cast<size_t>(j) * nChan + c] =
            std::fmax(kSilenceDb, static_cast<float>(10.0 * std::log10(meanSq)));
      std::copy(window.begin() + hop, window.end(), window.begin());
    }
  }
  return g;
}
