// Cochleagram: the energy of each gammatone channel's response in every 20-ms frame, frames
// every 10 ms, on the time-frequency grid of harmex's analysis.
#ifndef HARMEX_PERIPHERY_COCHLEAGRAM_H
#define HARMEX_PERIPHERY_COCHLEAGRAM_H

#include <vector>

struct cochleagram {
  int nChan = 0;
  int numFrame = 0;
  std::vector<float> cf;  ///< centre frequency of each channel, Hz
  /// level[j * nChan + c]: 10 log10 of the mean square of channel c's response over frame
  /// j's window (samples j * hop to j * hop + 2 hop - 1, hop = sampFreq / 100), in dB on the
  /// signal's scale; silence gives kSilenceDb.
  std::vector<float> level;
};

constexpr float kSilenceDb = -100.0f;

/// Filters signal (at sampFreq Hz) through the harmex filterbank (50 to 8000 Hz, nChan
/// channels) and measures numFrame frames; samples past the end count as 0.
cochleagram computeCochleagram(const std::vector<float>& signal, int nChan, int sampFreq,
                               int numFrame);

#endif
