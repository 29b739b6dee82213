// Resynthesis of the part of a signal that a set of time-frequency units selects: each
// channel's gammatone response is weighted sample by sample by the units' mask values,
// interpolated between frames with overlapping raised-cosine windows, then passed backwards
// in time through the same gammatone filter, which cancels the channel's phase and delay,
// and the channels are summed. The bank's summed power response is flat within a fraction of a
// percent from about 100 Hz to 6 kHz (128 and 64 channels at 16000 Hz), so one gain makes an
// all-ones mask return the input.
#ifndef HARMEX_PERIPHERY_RESYNTHESIS_H
#define HARMEX_PERIPHERY_RESYNTHESIS_H

#include <functional>
#include <string>
#include <vector>

#include "io/result.h"
#include "periphery/gamma_tone.h"

/// Samples of signal whose responses runEach holds at a time by default (60 s at 16000 Hz).
constexpr long kResynthesisBatchSamples = 960000;

class maskResynthesiser {
 public:
  /// The harmex filterbank (50 to 8000 Hz) with nChan channels at sampFreq Hz.
  maskResynthesiser(int nChan, int sampFreq);

  /// The signal selected by the union of the given contours' masks of result (each unit
  /// weighted by the largest positive mask value among them, at most 1; 0 where none is
  /// positive): as long as signal, on its scale. Frame j's weight applies to the 20-ms
  /// window starting at sample j * sampFreq / 100 through a periodic Hann window; samples
  /// before the first or after the last frame take that frame's weight. Holds one channel's
  /// response at a time, never the units of every frame.
  std::vector<float> run(const std::vector<float>& signal, const harmexResult& result,
                         const std::vector<int>& contours) const;

  /// What run gives for each of the contours alone, made in one pass over the filterbank:
  /// each channel's response is computed once for a stretch of contours and weighted and
  /// passed back per contour over that contour's frames only (with the tails of the filters'
  /// responses until they fall below float resolution). Calls done(contour, samples) as the
  /// resyntheses are finished, stretch by stretch in time, in contour order within each.
  /// batchSamples: the longest stretch of signal whose responses a batch of contours holds.
  void runEach(const std::vector<float>& signal, const harmexResult& result,
               const std::vector<int>& contours,
               const std::function<void(int, const std::vector<float>&)>& done,
               long batchSamples = kResynthesisBatchSamples) const;

  /// Summed power response of analysis and backward pass in the flat band; run divides by it.
  double passGain() const { return passGain_; }

 private:
  struct frameWeights;
  struct window;
  struct pending;
  /// Channel chan's response to the padded signal at padded positions [from, to), into out,
  /// the filter started at rest at position start <= from.
  void forward(int chan, const std::vector<float>& signal, long start, long from, long to,
               float* out) const;
  /// Weights the response y (padded positions from y0 on) by weights and adds its backward
  /// pass to sum (w's output positions).
  void addBackward(int chan, const float* y, long y0, const frameWeights& weights, const window& w,
                   double* sum) const;
  /// Resynthesises the contours of a batch, whose stretches of response lie within [from, to).
  void runBatch(const std::vector<float>& signal, const harmexResult& result,
                std::vector<pending>& batch, long from, long to) const;

  gammaToneFilterBank bank_;
  int hop_;  ///< samples per frame step
  int pad_;  ///< zeros added on both sides so the filters' tails are kept
  double passGain_;
  /// Per channel, the samples after which its impulse response stays below float resolution.
  std::vector<long> tail_;
};

/// Writes samples (on the 16-bit scale, full scale 32768) as a 16-bit PCM WAV, clipping at
/// full scale, under a temporary name renamed into place when complete (outputFile); a file
/// that cannot be written is refused with one line (harmexError), an earlier file of that
/// name left as it was.
void writeWav(const std::string& fileName, const std::vector<float>& samples, int sampFreq);

#endif
