// Resynthesis of the part of a signal that a set of time-frequency units selects: each
// channel's gammatone response is weighted sample by sample by the units' mask values,
// interpolated between frames with overlapping raised-cosine windows, then passed backwards
// in time through the same gammatone filter, which cancels the channel's phase and delay,
// and the channels are summed. The bank's summed power response is flat within a fraction of a
// percent from about 100 Hz to 6 kHz (128 and 64 channels at 16000 Hz), so one gain makes an
// all-ones mask return the input.
#ifndef HARMEX_PERIPHERY_RESYNTHESIS_H
#define HARMEX_PERIPHERY_RESYNTHESIS_H

#include <string>
#include <vector>

#include "io/result_files.h"
#include "periphery/gamma_tone.h"

/// Unit weights [frame * nChan + channel] of the union of the given contours' masks: the
/// largest positive mask value among them, at most 1; 0 where none is positive.
std::vector<float> contourWeights(const harmexResult& result, const std::vector<int>& contours);

class maskResynthesiser {
 public:
  /// The harmex filterbank (50 to 8000 Hz) with nChan channels at sampFreq Hz.
  maskResynthesiser(int nChan, int sampFreq);

  /// The signal selected by weights ([frame * nChan + channel], numFrame frames of
  /// sampFreq / 100 samples): as long as signal, on its scale. Frame j's weight applies to
  /// the 20-ms window starting at sample j * sampFreq / 100 through a periodic Hann window;
  /// samples before the first or after the last frame take that frame's weight.
  std::vector<float> run(const std::vector<float>& signal, const std::vector<float>& weights,
                         int numFrame) const;

  /// Summed power response of analysis and backward pass in the flat band; run divides by it.
  double passGain() const { return passGain_; }

 private:
  void addChannel(int chan, const std::vector<float>& padded, const std::vector<float>& weights,
                  int numFrame, std::vector<double>* sum) const;

  gammaToneFilterBank bank_;
  int hop_;  ///< samples per frame step
  int pad_;  ///< zeros added on both sides so the filters' tails are kept
  double passGain_;
};

/// Writes samples (on the 16-bit scale, full scale 32768) as a 16-bit PCM WAV, clipping at
/// full scale, under a temporary name renamed into place when complete (outputFile); a file
/// that cannot be written is refused with one line (harmexError), an earlier file of that
/// name left as it was.
void writeWav(const std::string& fileName, const std::vector<float>& samples, int sampFreq);

#endif
