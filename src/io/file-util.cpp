#include "io/file-util.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"

namespace {

/// Characters of a rejected token quoted in the message.
constexpr int kQuotedTokenChars = 40;
/// 4-byte items read per fread call of the binary reader.
constexpr size_t kBinaryChunkItems = 4096;

std::FILE* openOrThrow(const char* fileName, const char* mode) {
  std::FILE* f = std::fopen(fileName, mode);
  if (f == nullptr) throw cannotOpenInput(fileName);
  return f;
}

/// Reads the next maximal run of non-white-space characters; false at end of input (a read
/// error ends the input as end of file does).
bool nextToken(std::FILE* f, std::string* token) {
  token->clear();
  int ch = std::getc(f);
  while (ch != EOF && std::isspace(ch)) ch = std::getc(f);
  while (ch != EOF && !std::isspace(ch)) {
    token->push_back(static_cast<char>(ch));
    ch = std::getc(f);
  }
  return !token->empty();
}

[[noreturn]] void rejectToken(const char* fileName, long position, const std::string& token,
                              const char* expected) {
  throw harmexError(std::string(fileName) + ": value " + std::to_string(position) + " \"" +
                    token.substr(0, kQuotedTokenChars) + "\" is not " + expected);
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

/// Every value of a text file in file order; a token that does not parse is refused.
template <typename T, typename Parse>
std::vector<T> readTextValues(const char* fileName, Parse parse, const char* expected) {
  std::FILE* f = openOrThrow(fileName, "r");
  std::vector<T> values;
  std::string token;
  while (nextToken(f, &token)) {
    T value;
    if (!parse(token, &value)) {
      std::fclose(f);
      rejectToken(fileName, static_cast<long>(values.size()) + 1, token, expected);
    }
    values.push_back(value);
  }
  std::fclose(f);
  return values;
}

}  // namespace

float signalRms(const float* x, int n) {
  float sumSq = 0.0f;
  for (int i = 0; i < n; ++i) sumSq = sumSq + x[i] * x[i];
  if (n == 0) return 0.0f;
  return static_cast<float>(std::sqrt(static_cast<double>(sumSq / static_cast<float>(n))));
}

void normaliseToRms1000(float* x, int n) {
  // A silent signal has no RMS to scale to and is kept as read.
  const float rms = signalRms(x, n);
  if (rms == 0.0f) return;
  for (int i = 0; i < n; ++i) x[i] = (1000.0f * x[i]) / rms;
}

std::vector<float> readTextFloats(const char* fileName) {
  return readTextValues<float>(fileName, parseFloat, "a finite number");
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

float* readSignalAsciiFloat(const char* fileName, int* sigLength, bool normaliseRms) {
  const std::vector<float> samples = readTextFloats(fileName);
  const int n = static_cast<int>(samples.size());
  std::fprintf(stderr, "processing %d samples...\n", n);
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
    got = std::fread(items.data() + old, sizeof(std::uint32_t), kBinaryChunkItems, f);
    items.resize(old + got);
  } while (got == kBinaryChunkItems);
  std::fclose(f);
  const int n = static_cast<int>(items.size());
  std::fprintf(stderr, "processing %d samples...\n", n);
  *sigLength = n;
  std::uint32_t* result = new std::uint32_t[n];
  for (int i = 0; i < n; ++i) result[i] = items[i];
  return result;
}
