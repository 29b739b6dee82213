// Audio files as program input: anything libsndfile reads (WAV, FLAC, AIFF, Ogg, NIST, ...),
// recognised by its content rather than its name, mixed down to mono, resampled with libsoxr to
// the program's sampling rate and scaled to the 16-bit integer range (full scale 32768), the
// scale of the text inputs.
#ifndef HARMEX_IO_AUDIO_INPUT_H
#define HARMEX_IO_AUDIO_INPUT_H

#include <string>
#include <vector>

class inputStream;

enum class signalFileKind { text, audio };

/// Tells an audio file from a text file of samples by its first bytes: a known audio header,
/// or any byte that cannot occur in a text of numbers, marks audio. A file that cannot be
/// opened counts as text, so that the text reader reports it in the usual way.
signalFileKind signalFileKindOf(const char* fileName);
/// The same from the input's first bytes, which stay to be read.
signalFileKind signalFileKindOf(inputStream& in);

/// in (at inRate Hz) converted to outRate Hz with libsoxr's high-quality recipe, as the audio
/// reader converts a file's rate; a failure is refused with a harmexError naming fileName. The
/// signal is streamed through the resampler in blocks: besides in and the result it needs well
/// under a megabyte, and a result that does not fit in memory throws std::bad_alloc.
std::vector<float> resampleAudio(const std::string& fileName, const std::vector<float>& in,
                                 int inRate, int outRate);

/// The samples of an audio file as one channel at sampFreq Hz, full scale 32768. Prints one
/// note on standard error when channels are mixed and one when the rate is converted. Refused
/// with a harmexError naming the file: a file libsndfile cannot read; one whose data ends
/// before its RIFF, FORM or data chunk header says (or before the frame count libsndfile
/// states, where that count is exact: not for MP3); a sampling rate below 1000 Hz; a sample
/// that is not finite or overflows float at the 16-bit scale (named by its 1-based index and
/// channel); more samples, before or after rate conversion, than an int counts. An input that
/// is not a regular file (a pipe) is read into memory, up to 4 GiB.
std::vector<float> readAudioSamples(const char* fileName, int sampFreq);
std::vector<float> readAudioSamples(inputStream& in, int sampFreq);

/// The audio branch of readSignal: prints "processing %d samples...\n" to standard error and
/// returns *numSample + 1 floats (last slot 0) owned by the caller (delete[]).
float* readAudioSignal(inputStream& in, int sampFreq, bool normaliseRms, int* numSample);

#endif
