#include "io/file_util.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/capacity.h"
#include "common/error.h"
#include "common/notes.h"
#include "io/input_stream.h"

namespace {

/// Characters of a rejected token quoted in the message.
constexpr int kQuotedTokenChars = 40;
/// Longest token of a text input: far more than any decimal float or int needs.
constexpr size_t kMaxTokenChars = 256;
/// Values per text input: sample and frame counts are ints.
constexpr size_t kMaxValues = INT_MAX - 1;
/// 4-byte items read per fread call of the binary reader.
constexpr size_t kBinaryChunkItems = 4096;

std::FILE* openOrThrow(const char* fileName, const char* mode) {
  std::FILE* f = std::fopen(fileName, mode);
  if (f == nullptr) throw cannotOpenInput(fileName);
  return f;
}

/// The next maximal run of non-white-space bytes of a text input, with the byte offset where it
/// starts. A NUL byte or a run longer than any number is refused at once, so a binary or
/// runaway input costs neither time nor memory.
bool nextToken(inputStream& in, std::string* token, long long* start) {
  token->clear();
  int ch = in.get();
  while (ch != EOF && ch != '\0' && std::isspace(ch)) ch = in.get();
  *start = in.offset() - 1;
  while (ch != EOF && !std::isspace(ch)) {
    if (ch == '\0')
      throw harmexError(in.name() + ": NUL byte at byte offset " + std::to_string(in.offset() - 1) +
                        ": not a text file of numbers");
    if (token->size() == kMaxTokenChars)
      throw harmexError(in.name() + ": value at byte offset " + std::to_string(*start) +
                        " is longer than " + std::to_string(kMaxTokenChars) + " characters");
    token->push_back(static_cast<char>(ch));
    ch = in.get();
  }
  return !token->empty();
}

[[noreturn]] void rejectToken(const std::string& fileName, long position, long long offset,
                              const std::string& token, const char* expected) {
  throw harmexError(fileName + ": value " + std::to_string(position) + " \"" +
                    token.substr(0, kQuotedTokenChars) + "\" at byte offset " +
                    std::to_string(offset) + " is not " + expected);
}

/// The whole token must parse as a finite float (decimal or exponent form).
bool parseFloat(const std::string& token, float* value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  *value = std::strtof(begin, &end);
  return end == begin + token.size() && std::isfinite(*value);
}

/// The whole token must parse as a decimal integer within the int range.
bool parseInt(const std::string& token, int* value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  const long long v = std::strtoll(begin, &end, 10);
  if (end != begin + token.size() || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

/// Every value of a text input in file order; a token that does not parse is refused.
template <typename T, typename Parse>
std::vector<T> readTextValues(inputStream& in, Parse parse, const char* expected) {
  std::vector<T> values;
  std::string token;
  long long start = 0;
  while (nextToken(in, &token, &start)) {
    if (values.size() == kMaxValues)
      throw harmexError(in.name() + ": more than " + std::to_string(kMaxValues) +
                        " values, the most one run takes");
    T value;
    if (!parse(token, &value))
      rejectToken(in.name(), static_cast<long>(values.size()) + 1, start, token, expected);
    values.push_back(value);
  }
  return values;
}

template <typename T, typename Parse>
std::vector<T> readTextValues(const char* fileName, Parse parse, const char* expected) {
  inputStream in(fileName);
  return readTextValues<T>(in, parse, expected);
}

/// The RMS in double precision, for signals whose float sum of squares overflows (samples
/// beyond about 1.8e19); the double sum of float squares cannot overflow.
float wideRms(const float* x, int n) {
  double sumSq = 0.0;
  for (int i = 0; i < n; ++i) sumSq += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(std::sqrt(sumSq / n));
}

}  // namespace

float signalRms(const float* x, int n) {
  float sumSq = 0.0f;
  for (int i = 0; i < n; ++i) sumSq = sumSq + x[i] * x[i];
  if (n == 0) return 0.0f;
  if (!std::isfinite(sumSq)) return wideRms(x, n);
  return static_cast<float>(std::sqrt(static_cast<double>(sumSq / static_cast<float>(n))));
}

void normaliseToRms1000(float* x, int n) {
  // A silent signal has no RMS to scale to and is kept as read.
  const float rms = signalRms(x, n);
  if (rms == 0.0f) return;
  for (int i = 0; i < n; ++i) {
    // 1000 x overflows float for |x| above 3.4e35; the quotient itself never does.
    const float scaled = 1000.0f * x[i];
    x[i] = std::isfinite(scaled) ? scaled / rms
                                 : static_cast<float>(1000.0 * static_cast<double>(x[i]) / rms);
  }
}

std::vector<float> readTextFloats(const char* fileName) {
  return readTextValues<float>(fileName, parseFloat, "a finite number");
}

std::vector<float> readTextFloats(inputStream& in) {
  return readTextValues<float>(in, parseFloat, "a finite number");
}

int* readSignalAscii(const char* fileName, int* sigLength) {
  const std::vector<int> values =
      readTextValues<int>(fileName, parseInt, "an integer within the int range");
  const int n = static_cast<int>(values.size());
  *sigLength = n;
  int* result = new int[n + 1];
  for (int i = 0; i < n; ++i) {
    result[i] = values[i];
    std::printf("%d ", values[i]);
  }
  result[n] = 0;
  return result;
}

int* readIdealPitchTrack(const char* fileName, int* length, const pitchLagRange& range) {
  int* track = readSignalAscii(fileName, length);
  int outside = 0;
  for (int j = 0; j < *length; ++j)
    if (track[j] != 0 && !range.holds(track[j])) ++outside;
  if (outside > 0)
    note(noteKind::warning,
         std::string(fileName) + ": warning: " + std::to_string(outside) + " of " +
             std::to_string(*length) + " lags outside " + std::to_string(range.lo) + " to " +
             std::to_string(range.hi) +
             " (samples at 16000 Hz) are ignored; 0 marks a frame without pitch");
  return track;
}

float* readSignalAsciiFloat(const char* fileName, int* sigLength, bool normaliseRms) {
  inputStream in(fileName);
  return readSignalAsciiFloat(in, sigLength, normaliseRms);
}

float* readSignalAsciiFloat(inputStream& in, int* sigLength, bool normaliseRms) {
  const std::vector<float> samples = readTextFloats(in);
  const int n = static_cast<int>(samples.size());
  note(noteKind::info, "processing " + std::to_string(n) + " samples...");
  *sigLength = n;
  float* result = new float[n + 1];
  for (int i = 0; i < n; ++i) result[i] = samples[i];
  if (normaliseRms) normaliseToRms1000(result, n);
  result[n] = 0.0f;
  return result;
}

std::uint32_t* readSignalBinary(const char* fileName, int* sigLength) {
  std::FILE* f = openOrThrow(fileName, "rb");
  std::vector<std::uint32_t> items;
  size_t got = 0;
  do {
    const size_t old = items.size();
    items.resize(old + kBinaryChunkItems);
    errno = 0;
    got = std::fread(items.data() + old, sizeof(std::uint32_t), kBinaryChunkItems, f);
    items.resize(old + got);
  } while (got == kBinaryChunkItems);
  const bool failed = std::ferror(f) != 0;
  const int err = errno != 0 ? errno : EIO;
  std::fclose(f);
  if (failed) throw harmexError(std::string(fileName) + ": read error: " + std::strerror(err));
  const int n = static_cast<int>(items.size());
  note(noteKind::info, "processing " + std::to_string(n) + " samples...");
  *sigLength = n;
  std::uint32_t* result = new std::uint32_t[n];
  for (int i = 0; i < n; ++i) result[i] = items[i];
  return result;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
