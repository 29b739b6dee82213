// Audio files as program input: anything libsndfile reads (WAV, FLAC, AIFF, Ogg, NIST, ...),
// recognised by its content rather than its name, mixed down to mono, resampled with libsoxr to
// the program's sampling rate and scaled to the 16-bit integer range (full scale 32768), the
// scale of the text inputs the features are tuned to.
#ifndef HARMEX_IO_AUDIO_INPUT_H
#define HARMEX_IO_AUDIO_INPUT_H

#include <vector>

enum class signalFileKind { text, audio };

/// Tells an audio file from a text file of samples by its first bytes: a known audio header,
/// or any byte that cannot occur in a text of numbers, marks audio. A file that cannot be
/// opened counts as text, so that the text reader reports it in the usual way.
signalFileKind signalFileKindOf(const char* fileName);

/// in (at inRate Hz) converted to outRate Hz with libsoxr's high-quality recipe, as the audio
/// reader converts a file's rate; a failure is refused with a harmexError naming fileName.
std::vector<float> resampleAudio(const char* fileName, const std::vector<float>& in, int inRate,
                                 int outRate);

/// The samples of an audio file as one channel at sampFreq Hz, full scale 32768. Prints one
/// note on standard error when channels are mixed and one when the rate is converted. A file
/// libsndfile cannot read, or whose data ends before its header says, is refused with a
/// harmexError naming the file.
std::vector<float> readAudioSamples(const char* fileName, int sampFreq);

/// The audio branch of readSignal: prints "processing %d samples...\n" to standard error and
/// returns *numSample + 1 floats (last slot 0) owned by the caller (delete[]).
float* readAudioSignal(const char* fileName, int sampFreq, bool normaliseRms, int* numSample);

#endif
