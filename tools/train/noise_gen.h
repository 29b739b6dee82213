// Interfering signals for the mixtures, generated from a seed (16 kHz, any length): white,
// pink, speech-shaped and natural noises, babble, a single interfering talker, tones, sirens
// and music-like note sequences.
#ifndef HARMEX_TOOLS_TRAIN_NOISE_GEN_H
#define HARMEX_TOOLS_TRAIN_NOISE_GEN_H

#include <string>
#include <vector>

#include "corpus_data.h"

/// Speech of one talker available to babble and interfering-talker noises.
struct talkerSignal {
  std::string speaker;
  std::vector<float> samples;
};

struct noiseSources {
  std::vector<std::vector<float>> natural;  ///< recorded noises of the split
  std::vector<talkerSignal> speech;         ///< utterances of the split
  std::vector<double> speechSpectrum;  ///< long-term power spectrum, kSpectrumPoints / 2 + 1 bins
};

constexpr int kSpectrumPoints = 512;

/// Long-term average power spectrum of the utterances (Hann-windowed, half-overlapping frames).
std::vector<double> averagePowerSpectrum(const std::vector<talkerSignal>& speech);

/// The noise type names, in the order mixtures cycle through them; "natural" only when
/// recorded noises exist.
std::vector<std::string> noiseTypes(bool withNatural);

/// numSample samples of noise of the given type, not scaled. Talker-based types avoid
/// targetSpeaker.
std::vector<float> makeNoise(const std::string& type, int numSample, const noiseSources& sources,
                             const std::string& targetSpeaker, randomStream& rng);

#endif
