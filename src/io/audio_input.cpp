#include "io/audio_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/notes.h"
#include "io/file_util.h"
#include "io/input_stream.h"

namespace {

/// Frames per libsndfile read call.
constexpr sf_count_t kReadBlockFrames = 4096;
/// libsndfile reads integer formats as floats in [-1, 1); this restores the 16-bit scale.
constexpr double kFullScale = 32768.0;
/// Lowest sampling rate of an audio file taken as speech (Hz); below it the conversion to the
/// program's rate would multiply the length by more than 20.
constexpr int kMinSampleRate = 1000;
/// Most samples of a signal before and after rate conversion: sample counts are ints.
constexpr long long kMaxSamples = INT_MAX - 1;
/// Largest audio input read into memory when it is not a regular file (a pipe), in bytes.
constexpr size_t kMaxStreamBytes = size_t{1} << 32;

[[noreturn]] void refuseAudio(const std::string& fileName, const char* problem,
                              const std::string& detail) {
  std::string message = fileName + ": " + problem;
  if (!detail.empty()) message += ": " + detail;
  throw harmexError(message);
}

/// Headers of audio formats whose first bytes are text (NIST SPHERE) or that a text reader
/// would otherwise be handed; everything else binary is left to libsndfile to recognise.
bool hasAudioSignature(const std::vector<unsigned char>& head) {
  static const char* const kSignatures[] = {"RIFF", "RIFX", "RF64",    "FORM", "fLaC", "OggS",
                                            ".snd", "caff", "NIST_1A", "wvpk", "ID3"};
  for (const char* sig : kSignatures) {
    const size_t len = std::strlen(sig);
    if (head.size() >= len && std::memcmp(head.data(), sig, len) == 0) return true;
  }
  return false;
}

/// White space and printable ASCII: everything a text of decimal numbers consists of.
bool isTextByte(unsigned char b) { return (b >= 0x20 && b < 0x7f) || (b >= '\t' && b <= '\r'); }

signalFileKind kindOfHead(const std::vector<unsigned char>& head) {
  if (hasAudioSignature(head)) return signalFileKind::audio;
  for (unsigned char b : head)
    if (!isTextByte(b)) return signalFileKind::audio;
  return signalFileKind::text;
}

std::uint32_t sizeField(const std::vector<unsigned char>& head, size_t at, bool littleEndian) {
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (3 - i);
    size |= static_cast<std::uint32_t>(head[at + i]) << shift;
  }
  return size;
}

/// Streamed output, whose length is not known when the header is written, states 0,
/// 0xFFFFFFFF or a placeholder near 2^31 (0x7FFFF000 and up) as a size: those mean "unknown".
bool isKnownSize(std::uint32_t size) { return size != 0 && size < 0x7ffff000u; }

/// RIFF (WAV) and FORM (AIFF) state the size of the whole file in their first chunk header;
/// a file shorter than that was cut off. libsndfile would silently read the shorter data, so
/// the check is made here.
void refuseTruncatedContainer(const std::string& fileName, const std::vector<unsigned char>& head,
                              long long totalBytes) {
  if (head.size() < 8) return;
  const bool littleEndian = std::memcmp(head.data(), "RIFF", 4) == 0;
  const bool bigEndian =
      std::memcmp(head.data(), "RIFX", 4) == 0 || std::memcmp(head.data(), "FORM", 4) == 0;
  if (!littleEndian && !bigEndian) return;
  const std::uint32_t size = sizeField(head, 4, littleEndian);
  if (!isKnownSize(size)) return;
  // One byte of slack: some writers leave out the pad byte of an odd-sized last chunk.
  const long long stated = static_cast<long long>(size) + 8;
  if (stated > totalBytes + 1)
    refuseAudio(fileName, "truncated audio file",
                "header states " + std::to_string(stated) + " bytes, file has " +
                    std::to_string(totalBytes));
}

/// A WAV's data chunk states its own size, also where the RIFF size is unknown (streamed
/// output) or was patched; fewer bytes present than stated means the recording was cut off.
void refuseShortDataChunk(const std::string& fileName, const std::vector<unsigned char>& head,
                          long long totalBytes) {
  if (head.size() < 12) return;
  const bool littleEndian = std::memcmp(head.data(), "RIFF", 4) == 0;
  if (!littleEndian && std::memcmp(head.data(), "RIFX", 4) != 0) return;
  size_t at = 12;
  while (at + 8 <= head.size()) {
    const std::uint32_t size = sizeField(head, at + 4, littleEndian);
    if (std::memcmp(&head[at], "data", 4) == 0) {
      const long long present = totalBytes - static_cast<long long>(at + 8);
      if (isKnownSize(size) && present < static_cast<long long>(size))
        refuseAudio(fileName, "truncated audio file",
                    "data chunk states " + std::to_string(size) + " bytes, " +
                        std::to_string(present) + " present");
      return;
    }
    at += 8 + static_cast<size_t>(size) + (size & 1u);
  }
}

/// An audio input held in memory, as libsndfile's virtual I/O reads it.
struct memoryFile {
  std::vector<unsigned char> bytes;
  sf_count_t pos = 0;
};

sf_count_t memLength(void* user) {
  return static_cast<sf_count_t>(static_cast<memoryFile*>(user)->bytes.size());
}

sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
  memoryFile* m = static_cast<memoryFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : memLength(user);
  const sf_count_t to = base + offset;
  if (to < 0 || to > memLength(user)) return -1;
  m->pos = to;
  return m->pos;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
  memoryFile* m = static_cast<memoryFile*>(user);
  const sf_count_t n = std::min(count, memLength(user) - m->pos);
  if (n <= 0) return 0;
  std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}

sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memTell(void* user) { return static_cast<memoryFile*>(user)->pos; }

struct decodedAudio {
  std::vector<float> mono;  ///< full scale 32768
  int sampleRate = 0;
  int channels = 0;
};

[[noreturn]] void refuseUnreadable(const std::string& fileName,
                                   const std::vector<unsigned char>& head) {
  refuseAudio(fileName,
              hasAudioSignature(head)
                  ? "cannot read audio file"
                  : "neither a text file of samples nor an audio file libsndfile reads",
              sf_strerror(nullptr));
}

/// One frame mixed to mono on the 16-bit scale; a sample that is not finite, or whose scaled
/// value leaves the float range, is refused naming its place (frames and channels from 1).
float mixFrame(const std::string& fileName, const float* frame, int channels,
               long long frameIndex) {
  double sum = 0.0;
  for (int c = 0; c < channels; ++c) {
    if (!std::isfinite(frame[c]))
      refuseAudio(
          fileName, "sample is not a finite number",
          "sample " + std::to_string(frameIndex + 1) + ", channel " + std::to_string(c + 1));
    sum += frame[c];
  }
  const float mono = static_cast<float>(sum / channels * kFullScale);
  if (!std::isfinite(mono))
    refuseAudio(fileName, "sample too large",
                "sample " + std::to_string(frameIndex + 1) +
                    " overflows single precision at the 16-bit scale");
  return mono;
}

/// Decodes every frame, averaging the channels in double precision.
decodedAudio decode(const std::string& fileName, SNDFILE* sf, const SF_INFO& info) {
  decodedAudio a;
  a.sampleRate = info.samplerate;
  a.channels = info.channels;
  std::vector<float> block(static_cast<size_t>(kReadBlockFrames) * info.channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(sf, block.data(), kReadBlockFrames);
    if (got <= 0) break;
    if (static_cast<long long>(a.mono.size()) + got > kMaxSamples)
      refuseAudio(fileName, "audio file too long",
                  "more than " + std::to_string(kMaxSamples) + " samples");
    for (sf_count_t i = 0; i < got; ++i)
      a.mono.push_back(mixFrame(fileName, &block[i * info.channels], info.channels,
                                static_cast<long long>(a.mono.size())));
  }
  if (sf_error(sf) != SF_ERR_NO_ERROR)
    refuseAudio(fileName, "cannot decode audio file", sf_strerror(sf));
  // MP3 frame counts are estimates from the bit rate: only exact counts can show a cut.
  const bool exactCount = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
  const long long total = static_cast<long long>(a.mono.size());
  if (exactCount && total < info.frames)
    refuseAudio(fileName, "truncated audio file",
                std::to_string(total) + " of " + std::to_string(info.frames) + " frames present");
  return a;
}

/// Opens the input with libsndfile (by name when it is a regular file, else from its bytes in
/// memory), checks what it states and decodes it.
decodedAudio openAndDecode(inputStream& in) {
  const std::vector<unsigned char> head = in.head();
  memoryFile memory;
  long long totalBytes = in.regularSize();
  if (!in.isRegular()) {
    // Only a known header is worth reading a stream into memory for: an endless device of
    // binary bytes (/dev/zero) is refused at once.
    if (!hasAudioSignature(head))
      refuseAudio(in.name(), "neither a text stream of samples nor an audio stream",
                  "no known audio header; give other formats as a regular file");
    memory.bytes = in.readAll(kMaxStreamBytes);
    totalBytes = static_cast<long long>(memory.bytes.size());
  }
  refuseTruncatedContainer(in.name(), head, totalBytes);
  refuseShortDataChunk(in.name(), head, totalBytes);
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SF_VIRTUAL_IO io = {memLength, memSeek, memRead, memWrite, memTell};
  SNDFILE* sf = in.isRegular() ? sf_open(in.name().c_str(), SFM_READ, &info)
                               : sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (sf == nullptr) refuseUnreadable(in.name(), head);
  struct closer {
    SNDFILE* sf;
    ~closer() { sf_close(sf); }
  } closeAtEnd{sf};
  if (info.channels < 1 || info.samplerate < 1)
    refuseAudio(in.name(), "audio file has no channels or no sampling rate", "");
  if (info.samplerate < kMinSampleRate)
    refuseAudio(
        in.name(), "sampling rate too low",
        std::to_string(info.samplerate) + " Hz, below " + std::to_string(kMinSampleRate) + " Hz");
  return decode(in.name(), sf, info);
}

/// Owns a libsoxr stream resampler.
class soxrStream {
 public:
  soxrStream(const std::string& fileName, int inRate, int outRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = nullptr;
    stream_ = soxr_create(inRate, outRate, 1, &err, &io, &quality, nullptr);
    if (err != nullptr || stream_ == nullptr) {
      soxr_delete(stream_);
      refuseAudio(fileName, "cannot resample audio", err != nullptr ? err : "no resampler");
    }
  }
  ~soxrStream() { soxr_delete(stream_); }
  soxrStream(const soxrStream&) = delete;
  soxrStream& operator=(const soxrStream&) = delete;
  soxr_t get() const { return stream_; }

 private:
  soxr_t stream_ = nullptr;
};

/// Output samples the resampler produces per call: what it holds between calls stays near this
/// size (plus its filters), whatever the length of the signal.
constexpr size_t kResampleBlock = size_t{1} << 16;

}  // namespace

/// Converts the rate with libsoxr's high-quality recipe, streamed: input in blocks of about
/// kResampleBlock output samples' worth, written straight into the result, so memory beyond
/// the input and the result stays bounded (handing the whole signal to the resampler at once
/// makes it buffer a copy of the order of the result, and it does not survive an allocation
/// failure there). The output is that of a single call on the whole signal: the filter delay is
/// compensated, output sample i lies at time i / outRate.
std::vector<float> resampleAudio(const std::string& fileName, const std::vector<float>& in,
                                 int inRate, int outRate) {
  const double exactLen = static_cast<double>(in.size()) * outRate / static_cast<double>(inRate);
  if (exactLen > static_cast<double>(kMaxSamples))
    refuseAudio(fileName, "audio file too long",
                "more than " + std::to_string(kMaxSamples) + " samples at " +
                    std::to_string(outRate) + " Hz");
  const size_t outLen = static_cast<size_t>(std::llround(exactLen));
  std::vector<float> out(outLen);
  if (in.empty() || outLen == 0) return out;
  soxrStream resampler(fileName, inRate, outRate);
  const double inPerOut = static_cast<double>(inRate) / outRate;
  const size_t inBlock = std::max<size_t>(1, static_cast<size_t>(kResampleBlock * inPerOut));
  size_t inPos = 0;
  size_t outPos = 0;
  while (outPos < outLen) {
    // A null input tells the resampler that the signal has ended: it then flushes its tail.
    const bool inputLeft = inPos < in.size();
    const float* block = inputLeft ? in.data() + inPos : nullptr;
    const size_t blockLen = inputLeft ? std::min(inBlock, in.size() - inPos) : 0;
    size_t used = 0;
    size_t made = 0;
    const soxr_error_t err =
        soxr_process(resampler.get(), block, blockLen, &used, out.data() + outPos,
                     std::min(kResampleBlock, outLen - outPos), &made);
    if (err != nullptr) refuseAudio(fileName, "cannot resample audio", err);
    inPos += used;
    outPos += made;
    if (!inputLeft && made == 0) break;
  }
  out.resize(outPos);
  for (size_t i = 0; i < out.size(); ++i)
    if (!std::isfinite(out[i]))
      refuseAudio(fileName, "sample too large",
                  "resampled sample " + std::to_string(i + 1) + " overflows single precision");
  return out;
}

signalFileKind signalFileKindOf(const char* fileName) {
  try {
    inputStream in(fileName);
    return signalFileKindOf(in);
  } catch (const harmexError&) {
    return signalFileKind::text;
  }
}

signalFileKind signalFileKindOf(inputStream& in) { return kindOfHead(in.head()); }

std::vector<float> readAudioSamples(const char* fileName, int sampFreq) {
  inputStream in(fileName);
  return readAudioSamples(in, sampFreq);
}

std::vector<float> readAudioSamples(inputStream& in, int sampFreq) {
  decodedAudio a = openAndDecode(in);
  if (a.channels > 1)
    note(noteKind::info,
         in.name() + ": " + std::to_string(a.channels) + " channels mixed down to mono");
  if (a.sampleRate == sampFreq) return a.mono;
  note(noteKind::info, in.name() + ": resampled from " + std::to_string(a.sampleRate) + " Hz to " +
                           std::to_string(sampFreq) + " Hz");
  return resampleAudio(in.name(), a.mono, a.sampleRate, sampFreq);
}

float* readAudioSignal(inputStream& in, int sampFreq, bool normaliseRms, int* numSample) {
  std::vector<float> samples = readAudioSamples(in, sampFreq);
  const int n = static_cast<int>(samples.size());
  if (normaliseRms) normaliseToRms1000(samples.data(), n);
  note(noteKind::info, "processing " + std::to_string(n) + " samples...");
  *numSample = n;
  float* result = new float[n + 1];
  for (int i = 0; i < n; ++i) result[i] = samples[i];
  result[n] = 0.0f;
  return result;
}
