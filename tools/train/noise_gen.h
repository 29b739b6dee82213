// Interfering signals for the mixtures, generated from a seed (16 kHz, any length): white,
// pink, speech-shaped and natural noises, babble, a single interfering talker (any other
// speaker, or a recorded one where the split has one), tones, sirens and music-like note
// sequences.
#ifndef HARMEX_TOOLS_TRAIN_NOISE_GEN_H
#define HARMEX_TOOLS_TRAIN_NOISE_GEN_H

#include <string>
#include <vector>

#include "corpus_data.h"

/// Speech of one talker available to babble and interfering-talker noises.
struct talkerSignal {
  std::string speaker;
  std::vector<float> samples;
  bool recorded = false;  ///< a natural recording, not a synthetic voice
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

/// The single-talker type outside the rotation: one other talker, chosen among the recorded
/// voices of the split when there are any besides targetSpeaker, else among all voices.
constexpr const char* kRecordedTalkerNoise = "recordedtalker";

/// numSample samples of noise of the given type (a name of noiseTypes or
/// kRecordedTalkerNoise), not scaled. Talker-based types avoid targetSpeaker.
std::vector<float> makeNoise(const std::string& type, int numSample, const noiseSources& sources,
                             const std::string& targetSpeaker, randomStream& rng);

/// A room impulse response of rt60 seconds at 16 kHz: a unit direct path, then Gaussian noise
/// decaying by 60 dB in rt60 from 2 ms on, scaled so that the reverberant energy is that of
/// the direct path at 0.2 s and grows in proportion to rt60 (the direct-to-reverberant ratio
/// falls from 0 dB to -6 dB over 0.2 to 0.8 s).
std::vector<float> roomImpulseResponse(double rt60, randomStream& rng);

/// x convolved with h, cut to the length of x (the reverberant tail beyond its end dropped).
std::vector<float> convolveSameLength(const std::vector<float>& x, const std::vector<float>& h);

#endif
