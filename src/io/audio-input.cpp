#include "io/audio-input.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"
#include "io/file-util.h"

namespace {

/// Bytes looked at to tell audio from text.
constexpr size_t kProbeBytes = 4096;
/// Frames per libsndfile read call.
constexpr sf_count_t kReadBlockFrames = 4096;
/// libsndfile reads integer formats as floats in [-1, 1); this restores the 16-bit scale.
constexpr double kFullScale = 32768.0;

[[noreturn]] void refuseAudio(const char* fileName, const char* problem, const char* detail) {
  std::string message = std::string(fileName) + ": " + problem;
  if (detail[0] != '\0') message += std::string(": ") + detail;
  throw harmexError(message);
}

/// Headers of audio formats whose first bytes are text (NIST SPHERE) or that a text reader
/// would otherwise be handed; everything else binary is left to libsndfile to recognise.
bool hasAudioSignature(const unsigned char* head, size_t n) {
  static const char* const kSignatures[] = {"RIFF", "RIFX", "RF64",    "FORM", "fLaC", "OggS",
                                            ".snd", "caff", "NIST_1A", "wvpk", "ID3"};
  for (const char* sig : kSignatures) {
    const size_t len = std::strlen(sig);
    if (n >= len && std::memcmp(head, sig, len) == 0) return true;
  }
  return false;
}

/// The first bytes of a file, at most kProbeBytes; empty when it cannot be read.
std::vector<unsigned char> headOf(const char* fileName) {
  std::vector<unsigned char> head(kProbeBytes);
  std::FILE* f = std::fopen(fileName, "rb");
  if (f == nullptr) return {};
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  return head;
}

/// White space and printable ASCII: everything a text of decimal numbers consists of.
bool isTextByte(unsigned char b) { return (b >= 0x20 && b < 0x7f) || (b >= '\t' && b <= '\r'); }

long long fileSizeOf(const char* fileName) {
  struct stat st;
  return stat(fileName, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

/// RIFF (WAV) and FORM (AIFF) state the size of the whole file in their first chunk header;
/// a file shorter than that was cut off. libsndfile would silently read the shorter data, so
/// the check is made here. Sizes of 0 and 0xFFFFFFFF mean "unknown" (streamed output).
void refuseTruncatedContainer(const char* fileName) {
  const std::vector<unsigned char> head = headOf(fileName);
  if (head.size() < 8) return;
  const bool littleEndian = std::memcmp(head.data(), "RIFF", 4) == 0;
  const bool bigEndian =
      std::memcmp(head.data(), "RIFX", 4) == 0 || std::memcmp(head.data(), "FORM", 4) == 0;
  if (!littleEndian && !bigEndian) return;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (3 - i);
    size |= static_cast<std::uint32_t>(head[4 + i]) << shift;
  }
  if (size == 0 || size == 0xffffffffu) return;
  // One byte of slack: some writers leave out the pad byte of an odd-sized last chunk.
  const long long stated = static_cast<long long>(size) + 8;
  const long long actual = fileSizeOf(fileName);
  if (actual >= 0 && stated > actual + 1) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "header states %lld bytes, file has %lld", stated, actual);
    refuseAudio(fileName, "truncated audio file", detail);
  }
}

struct decodedAudio {
  std::vector<float> mono;  ///< full scale 32768
  int sampleRate = 0;
  int channels = 0;
};

/// Decodes every frame, averaging the channels in double precision.
decodedAudio decode(const char* fileName) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* sf = sf_open(fileName, SFM_READ, &info);
  if (sf == nullptr) {
    const std::vector<unsigned char> head = headOf(fileName);
    refuseAudio(fileName,
                hasAudioSignature(head.data(), head.size())
                    ? "cannot read audio file"
                    : "neither a text file of samples nor an audio file libsndfile reads",
                sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(sf);
    refuseAudio(fileName, "audio file has no channels or no sampling rate", "");
  }
  decodedAudio a;
  a.sampleRate = info.samplerate;
  a.channels = info.channels;
  std::vector<float> block(static_cast<size_t>(kReadBlockFrames) * info.channels);
  sf_count_t total = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(sf, block.data(), kReadBlockFrames);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0.0;
      for (int c = 0; c < info.channels; ++c) sum += block[i * info.channels + c];
      a.mono.push_back(static_cast<float>(sum / info.channels * kFullScale));
    }
    total += got;
  }
  const int err = sf_error(sf);
  const char* errText = sf_strerror(sf);
  char detail[128];
  std::snprintf(detail, sizeof detail, "%s", errText);
  sf_close(sf);
  if (err != SF_ERR_NO_ERROR) refuseAudio(fileName, "cannot decode audio file", detail);
  if (total < info.frames) {
    std::snprintf(detail, sizeof detail, "%lld of %lld frames present",
                  static_cast<long long>(total), static_cast<long long>(info.frames));
    refuseAudio(fileName, "truncated audio file", detail);
  }
  return a;
}

}  // namespace

/// Converts the rate with libsoxr's high-quality recipe; one-shot conversion compensates the
/// filter delay, so output sample i lies at time i / outRate.
std::vector<float> resampleAudio(const char* fileName, const std::vector<float>& in, int inRate,
                                 int outRate) {
  const size_t outLen = static_cast<size_t>(
      std::llround(static_cast<double>(in.size()) * outRate / static_cast<double>(inRate)));
  std::vector<float> out(outLen);
  if (in.empty() || outLen == 0) return out;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t done = 0;
  const soxr_error_t err = soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr,
                                        out.data(), outLen, &done, &io, &quality, nullptr);
  if (err != nullptr) refuseAudio(fileName, "cannot resample audio", err);
  out.resize(done);
  return out;
}

signalFileKind signalFileKindOf(const char* fileName) {
  const std::vector<unsigned char> head = headOf(fileName);
  if (hasAudioSignature(head.data(), head.size())) return signalFileKind::audio;
  for (unsigned char b : head)
    if (!isTextByte(b)) return signalFileKind::audio;
  return signalFileKind::text;
}

std::vector<float> readAudioSamples(const char* fileName, int sampFreq) {
  refuseTruncatedContainer(fileName);
  decodedAudio a = decode(fileName);
  if (a.channels > 1)
    std::fprintf(stderr, "%s: %d channels mixed down to mono\n", fileName, a.channels);
  if (a.sampleRate == sampFreq) return a.mono;
  std::fprintf(stderr, "%s: resampled from %d Hz to %d Hz\n", fileName, a.sampleRate, sampFreq);
  return resampleAudio(fileName, a.mono, a.sampleRate, sampFreq);
}

float* readAudioSignal(const char* fileName, int sampFreq, bool normaliseRms, int* numSample) {
  std::vector<float> samples = readAudioSamples(fileName, sampFreq);
  const int n = static_cast<int>(samples.size());
  if (normaliseRms) normaliseToRms1000(samples.data(), n);
  std::fprintf(stderr, "processing %d samples...\n", n);
  *numSample = n;
  float* result = new float[n + 1];
  for (int i = 0; i < n; ++i) result[i] = samples[i];
  result[n] = 0.0f;
  return result;
}
