// Files of the training corpus and a deterministic random-number generator shared by the
// corpus, training and evaluation tools. Every reader and writer refuses a file it cannot use
// with a harmexError naming it (common/error.h). Signals are 16 kHz float samples; reference tracks
// hold one pitch lag (samples) per 10-ms frame, 0 where unvoiced; ideal masks one row of
// '0'/'1' per frame, one character per channel.
#ifndef HARMEX_TOOLS_TRAIN_CORPUS_DATA_H
#define HARMEX_TOOLS_TRAIN_CORPUS_DATA_H

#include <cstdint>
#include <string>
#include <vector>

/// splitmix64: a small generator whose sequence is fixed by its seed on every platform.
class randomStream {
 public:
  explicit randomStream(std::uint64_t seed) : state(seed) {}
  std::uint64_t next();
  /// Uniform in [0, 1).
  double uniform();
  /// Uniform integer in lo..hi inclusive.
  int range(int lo, int hi);
  /// Standard normal (Box-Muller, one value per call).
  double gaussian();

 private:
  std::uint64_t state;
};

/// A seed mixed from a base seed and a key, so that every item gets its own stream.
std::uint64_t seedFor(std::uint64_t base, const std::string& key);

/// Reads/writes files of little-endian float32 samples (io/float_file.h).
std::vector<float> readRawFloats(const std::string& path);
void writeRawFloats(const std::string& path, const std::vector<float>& x);

/// Writes samples as text, one "%.9g" value a line (read back bit-exactly as floats).
void writeTextSignal(const std::string& path, const std::vector<float>& x);

/// One int a line.
std::vector<int> readLags(const std::string& path);
void writeLags(const std::string& path, const std::vector<int>& lags);

/// Ideal binary mask, frame-major: mask[frame * nChan + chan] is 1 for a target-dominated unit.
struct idealMask {
  int numFrame = 0;
  int nChan = 0;
  std::vector<std::uint8_t> unit;
  std::uint8_t at(int frame, int chan) const { return unit[frame * nChan + chan]; }
};
idealMask readIdealMask(const std::string& path);
void writeIdealMask(const std::string& path, const idealMask& m);

/// The non-empty items of a comma-separated list, in order.
std::vector<std::string> splitCommaList(const std::string& list);

/// Splits the white-space-separated fields of every non-empty line not starting with '#'.
std::vector<std::vector<std::string>> readTable(const std::string& path);

/// Whether a speaker of the corpus lists is a natural recording: make-corpus.sh names the
/// speakers of the recordings "fda-<name>", the synthetic voices after their voice files.
bool isRecordedSpeaker(const std::string& speaker);

/// Refuses with a harmexError of that message: the program's main reports it as one line on
/// standard error with status 255, also when it comes from a worker thread (parallel.h passes
/// it on).
[[noreturn]] void fail(const std::string& message);

#endif
