// WAV files written byte by byte, so that the readers are checked against an independent
// writer, and damaged on purpose: sizes stated in the headers can be set apart from the data
// present.
#ifndef HARMEX_TESTS_SUPPORT_WAV_BYTES_H
#define HARMEX_TESTS_SUPPORT_WAV_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hxtest {

inline void putLE(std::string* out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

/// The header of a one-chunk WAV: format 1 (16-bit PCM) or 3 (32-bit float). riffSize and
/// dataSize are stored as given (0xFFFFFFFF: a stream's "unknown").
inline std::string wavHeader(int channels, int rate, bool isFloat, std::uint32_t riffSize,
                             std::uint32_t dataSize) {
  const int bytesPerSample = isFloat ? 4 : 2;
  std::string b = "RIFF";
  putLE(&b, riffSize, 4);
  b += "WAVEfmt ";
  putLE(&b, 16, 4);
  putLE(&b, isFloat ? 3 : 1, 2);
  putLE(&b, channels, 2);
  putLE(&b, rate, 4);
  putLE(&b, rate * channels * bytesPerSample, 4);
  putLE(&b, channels * bytesPerSample, 2);
  putLE(&b, 8 * bytesPerSample, 2);
  b += "data";
  putLE(&b, dataSize, 4);
  return b;
}

/// A 16-bit PCM WAV; frames[i] holds one sample per channel, on the 16-bit integer scale.
inline std::string wavBytes(const std::vector<std::vector<int>>& frames, int rate) {
  const int channels = frames.empty() ? 1 : static_cast<int>(frames[0].size());
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames.size() * channels * 2);
  std::string b = wavHeader(channels, rate, false, 36 + dataBytes, dataBytes);
  for (const auto& f : frames)
    for (int s : f) putLE(&b, static_cast<std::uint32_t>(static_cast<std::int16_t>(s)), 2);
  return b;
}

/// A mono 32-bit float WAV of the samples as given (full scale 1).
inline std::string floatWavBytes(const std::vector<float>& samples, int rate) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::string b = wavHeader(1, rate, true, 36 + dataBytes, dataBytes);
  for (float s : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    putLE(&b, bits, 4);
  }
  return b;
}

}  // namespace hxtest

#endif
