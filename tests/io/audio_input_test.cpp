// Audio files as signal input: resampling to the program's rate, channel mix-down, the
// 16-bit scale, recognition by content, refusal of damaged files, and the scale warning of
// text input.
#include "io/audio_input.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/signal_input.h"
#include "support/refusal.h"
#include "support/wav_bytes.h"

namespace {

class scratchDir {
 public:
  scratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hx-audio-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~scratchDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using hxtest::wavBytes;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeText(const std::string& path, const std::vector<double>& values) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (double v : values) std::fprintf(f, "%.6f\n", v);
  std::fclose(f);
}

/// Three partials within 3.5 kHz, so the signal survives every rate down to 8000 Hz.
double testSignal(double t) {
  return 6000.0 * std::sin(2 * M_PI * 200.0 * t) + 4000.0 * std::sin(2 * M_PI * 1234.0 * t + 1.0) +
         2000.0 * std::sin(2 * M_PI * 3000.0 * t + 2.0);
}

std::vector<std::vector<int>> monoFrames(int rate, int n) {
  std::vector<std::vector<int>> frames;
  for (int i = 0; i < n; ++i)
    frames.push_back({static_cast<int>(std::lround(testSignal(static_cast<double>(i) / rate)))});
  return frames;
}

std::vector<float> readAll(const std::string& path, int sampFreq, bool normalise) {
  int n = -1;
  float* s = readSignal(path.c_str(), sampFreq, normalise, &n);
  std::vector<float> v(s, s + n);
  delete[] s;
  return v;
}

}  // namespace

// Half a second of the same signal recorded at several rates and read at the programs' rates
// matches the signal computed directly at that rate, within the 16-bit quantisation and the
// resampler's pass-band error; the first and last 10 ms (filter start-up) are left out.
TEST(AudioInput, ResampledRecordingMatchesSignalAtProgramRate) {
  struct rateCase {
    int fileRate;
    int sampFreq;
  };
  const rateCase cases[] = {{8000, 16000},  {16000, 16000}, {22050, 16000},
                            {44100, 16000}, {48000, 16000}, {44100, 20000}};
  scratchDir dir;
  for (const rateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileRate) + " Hz file read at " + std::to_string(c.sampFreq));
    const std::string wav = dir.file("rec.wav");
    writeFile(wav, wavBytes(monoFrames(c.fileRate, c.fileRate / 2), c.fileRate));
    testing::internal::CaptureStderr();
    const std::vector<float> got = readAll(wav, c.sampFreq, false);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(static_cast<int>(got.size()), c.sampFreq / 2);
    const int edge = c.sampFreq / 100;
    double worst = 0.0;
    for (int i = edge; i < static_cast<int>(got.size()) - edge; ++i)
      worst = std::fmax(worst, std::fabs(got[i] - testSignal(static_cast<double>(i) / c.sampFreq)));
    EXPECT_LT(worst, 2.0);
    EXPECT_EQ(err.find("mixed down"), std::string::npos);
    EXPECT_EQ(err.find("resampled from") != std::string::npos, c.fileRate != c.sampFreq) << err;
    EXPECT_NE(err.find("processing " + std::to_string(got.size()) + " samples...\n"),
              std::string::npos);
  }
}

TEST(AudioInput, StereoIsMixedToMonoWithOneNote) {
  scratchDir dir;
  std::vector<std::vector<int>> frames;
  for (int i = 0; i < 400; ++i) frames.push_back({3 * i - 600, -i + 1000});
  const std::string wav = dir.file("stereo.wav");
  writeFile(wav, wavBytes(frames, 16000));
  testing::internal::CaptureStderr();
  const std::vector<float> got = readAll(wav, 16000, false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], 0.5f * static_cast<float>(frames[i][0] + frames[i][1])) << i;
  EXPECT_EQ(err, wav + ": 2 channels mixed down to mono\nprocessing 400 samples...\n");
}

// The programs' RMS normalisation treats audio exactly as the same samples given as text.
TEST(AudioInput, NormalisationMatchesTextReaderBitForBit) {
  scratchDir dir;
  const std::vector<std::vector<int>> frames = monoFrames(16000, 1000);
  std::vector<double> values;
  for (const auto& f : frames) values.push_back(f[0]);
  writeFile(dir.file("a.wav"), wavBytes(frames, 16000));
  writeText(dir.file("a.txt"), values);
  testing::internal::CaptureStderr();
  const std::vector<float> audio = readAll(dir.file("a.wav"), 16000, true);
  const std::vector<float> text = readAll(dir.file("a.txt"), 16000, true);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(audio.size(), text.size());
  for (size_t i = 0; i < audio.size(); ++i) ASSERT_EQ(audio[i], text[i]) << i;
  double sumSq = 0.0;
  for (float x : audio) sumSq += static_cast<double>(x) * x;
  EXPECT_NEAR(std::sqrt(sumSq / audio.size()), 1000.0, 0.01);
}

// The kind of file follows its content, not its name.
TEST(AudioInput, FileKindFollowsContent) {
  scratchDir dir;
  const std::string wavNamedTxt = dir.file("samples.txt");
  const std::string textNamedWav = dir.file("samples.wav");
  writeFile(wavNamedTxt, wavBytes({{100}, {-200}, {300}}, 16000));
  writeText(textNamedWav, {100, -200, 300});
  EXPECT_EQ(signalFileKindOf(wavNamedTxt.c_str()), signalFileKind::audio);
  EXPECT_EQ(signalFileKindOf(textNamedWav.c_str()), signalFileKind::text);
  testing::internal::CaptureStderr();
  EXPECT_EQ(readAll(wavNamedTxt, 16000, false), readAll(textNamedWav, 16000, false));
  testing::internal::GetCapturedStderr();
}

TEST(AudioInput, DamagedUnknownOrFolderInputIsRefusedWithOneLine) {
  const std::string wav = wavBytes(monoFrames(16000, 800), 16000);
  struct badCase {
    const char* name;
    std::string bytes;
  };
  const badCase cases[] = {
      {"cut-in-data.wav", wav.substr(0, wav.size() - 301)},
      {"cut-in-header.wav", wav.substr(0, 30)},
      {"fake-ogg.ogg", std::string("OggS") + std::string(200, '\x07')},
      {"binary.bin", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0')},
  };
  scratchDir dir;
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    EXPECT_TRUE(
        hxtest::isOneLineNaming(hxtest::refusalOf([&] { readAll(path, 16000, false); }), path));
  }
  const std::string folder = dir.file("recordings");
  std::filesystem::create_directory(folder);
  EXPECT_TRUE(
      hxtest::isOneLineNaming(hxtest::refusalOf([&] { readAll(folder, 16000, false); }), folder));
}

// Text far below the 16-bit scale draws one warning; signals on that scale, silence and
// normalised input do not.
TEST(AudioInput, TextAtUnitScaleIsWarnedAbout) {
  struct scaleCase {
    std::vector<double> values;
    bool normalise;
    bool warned;
  };
  const scaleCase cases[] = {
      {{0.5, -0.9, 0.25}, false, true}, {{1.99, 0.0}, false, true},
      {{2.0, -1.0}, false, false},      {{1200.0, -3000.0}, false, false},
      {{0.0, 0.0}, false, false},       {{0.5, -0.9, 0.25}, true, false},
  };
  scratchDir dir;
  const std::string path = dir.file("signal.txt");
  for (const scaleCase& c : cases) {
    writeText(path, c.values);
    testing::internal::CaptureStderr();
    const std::vector<float> got = readAll(path, 16000, c.normalise);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.size(), c.values.size());
    const std::string warning = path + ": warning: ";
    EXPECT_EQ(err.find(warning) != std::string::npos, c.warned) << err;
    if (c.warned) {
      EXPECT_EQ(err.find('\n', err.find(warning)) + 1, err.size()) << err;
    }
  }
}

// Samples beyond 16-bit full scale draw one note with the power of two they are analysed at;
// full scale itself and normalised input do not.
TEST(AudioInput, TextBeyondSixteenBitScaleIsNotedWithItsAnalysisLevel) {
  struct loudCase {
    std::vector<double> values;
    bool normalise;
    const char* note;  ///< the end of the note; empty for none
  };
  const loudCase cases[] = {
      {{32768.0, -32768.0}, false, ""},
      {{100.0, -32769.0},
       false,
       "is 32769, beyond the 16-bit integer scale (full scale 32768): "
       "analysed at 2^-1 of its level\n"},
      {{1e10, 0.0}, false, "analysed at 2^-19 of its level\n"},
      {{1e10, 0.0}, true, ""},
  };
  scratchDir dir;
  const std::string path = dir.file("signal.txt");
  for (const loudCase& c : cases) {
    SCOPED_TRACE(c.values[0]);
    writeText(path, c.values);
    testing::internal::CaptureStderr();
    readAll(path, 16000, c.normalise);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string start = path + ": largest sample magnitude ";
    const size_t at = err.find(start);
    ASSERT_EQ(at != std::string::npos, c.note[0] != '\0') << err;
    if (at == std::string::npos) continue;
    const std::string line = err.substr(at, err.find('\n', at) + 1 - at);
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.note)), c.note) << line;
  }
}

namespace {

/// 16-bit mono WAV bytes of n samples of the test signal.
std::string testWav(int rate, int n) { return wavBytes(monoFrames(rate, n), rate); }

std::vector<float> withSampleAt(std::vector<float> samples, size_t at, float value) {
  samples[at] = value;
  return samples;
}

}  // namespace

// Audio whose samples or stated sizes cannot be right is refused with one line naming the
// file and what is wrong, never analysed as a shorter or silent signal.
TEST(AudioInput, ImpossibleSamplesSizesAndRatesAreRefusedNamingThePlace) {
  const std::vector<float> quiet(400, 0.25f);
  const std::string full = testWav(16000, 10000);
  const std::string header = full.substr(0, 44);
  const std::string data = full.substr(44);
  struct badCase {
    const char* name;
    std::string bytes;
    const char* problem;
  };
  const badCase cases[] = {
      {"nan.wav", hxtest::floatWavBytes(withSampleAt(quiet, 2, NAN), 16000), "sample 3, channel 1"},
      {"inf.wav", hxtest::floatWavBytes(withSampleAt(quiet, 9, -INFINITY), 16000), "sample 10,"},
      {"overflow.wav", hxtest::floatWavBytes(withSampleAt(quiet, 0, 1.1e35f), 16000),
       "sample 1 overflows single precision"},
      {"far-beyond.wav", hxtest::floatWavBytes(withSampleAt(quiet, 4, 1e30f), 16000),
       "sample 5 (at 16000 Hz)"},
      {"short-data.wav", hxtest::wavHeader(1, 16000, false, 36 + 20000, 32000) + data,
       "data chunk states 32000 bytes, 20000 present"},
      {"short-stream.wav", hxtest::wavHeader(1, 16000, false, 0xffffffffu, 32000) + data,
       "data chunk states 32000 bytes, 20000 present"},
      {"1hz.wav", testWav(1, 4000), "1 Hz, below 1000 Hz"},
      {"2hz.wav", testWav(2, 4000), "2 Hz, below 1000 Hz"},
  };
  scratchDir dir;
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    testing::internal::CaptureStderr();
    const hxtest::refusal r = hxtest::refusalOf([&] { readAll(path, 16000, false); });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(hxtest::isOneLineNaming(r, path));
    EXPECT_NE(r.message.find(c.problem), std::string::npos) << r.message;
  }
}

// A stream's size fields of "unknown" with all data present, and a complete MP3 without a
// header frame (whose frame count libsndfile then estimates from the bit rate, here too high),
// are read whole.
TEST(AudioInput, UnknownSizesAndEstimatedFrameCountsAreNotTakenForCuts) {
  scratchDir dir;
  const std::string full = testWav(16000, 3000);
  const std::string streamed = dir.file("streamed.wav");
  // 0xFFFFFFFF and the placeholders near 2^31 that some writers put into a stream's header.
  const std::uint32_t unknownSizes[][2] = {{0xffffffffu, 0xffffffffu}, {0x7ffff024u, 0x7ffff000u}};
  for (const auto& sizes : unknownSizes) {
    writeFile(streamed, hxtest::wavHeader(1, 16000, false, sizes[0], sizes[1]) + full.substr(44));
    testing::internal::CaptureStderr();
    EXPECT_EQ(readAll(streamed, 16000, false).size(), 3000u);
    testing::internal::GetCapturedStderr();
  }

  const std::string mp3 = dir.file("speech.mp3");
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* out = sf_open(mp3.c_str(), SFM_WRITE, &info);
  if (out == nullptr) GTEST_SKIP() << "this libsndfile writes no MP3";
  int constantRate = SF_BITRATE_MODE_CONSTANT;
  sf_command(out, SFC_SET_BITRATE_MODE, &constantRate, sizeof constantRate);
  std::vector<short> pcm(16000 * 3);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<short>(std::lround(testSignal(static_cast<double>(i) / 16000)));
  sf_write_short(out, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  sf_close(out);
  // The first frames go; the decoder finds the next frame by its sync word.
  std::ifstream in(mp3, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  writeFile(mp3, bytes.substr(288));
  testing::internal::CaptureStderr();
  const std::vector<float> got = readAll(mp3, 16000, false);
  testing::internal::GetCapturedStderr();
  EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(pcm.size()), 0.02 * pcm.size());
}

// Pipes and FIFOs are read once: the bytes looked at to tell text from audio are not lost.
TEST(AudioInput, FifoInputGivesTheSameSamplesAsTheFile) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i % 200 - 100) + ".5\n";
  ASSERT_GT(text.size(), 4096u);
  const std::string inputs[] = {text, testWav(22050, 5000)};
  scratchDir dir;
  for (const std::string& bytes : inputs) {
    const std::string file = dir.file("input");
    const std::string fifo = dir.file("fifo");
    writeFile(file, bytes);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { writeFile(fifo, bytes); });
    testing::internal::CaptureStderr();
    const std::vector<float> fromFifo = readAll(fifo, 16000, false);
    const std::vector<float> fromFile = readAll(file, 16000, false);
    testing::internal::GetCapturedStderr();
    writer.join();
    std::remove(fifo.c_str());
    EXPECT_EQ(fromFifo, fromFile);
    EXPECT_GT(fromFile.size(), 2999u);
  }
}

// An input without samples gives the empty result, with one warning naming the file.
TEST(AudioInput, EmptyInputIsWarnedAbout) {
  scratchDir dir;
  const std::pair<const char*, std::string> cases[] = {{"empty.txt", ""},
                                                       {"empty.wav", wavBytes({}, 16000)}};
  for (const auto& [name, bytes] : cases) {
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(readAll(path, 16000, false).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path + ": warning: the input holds no samples\n"), std::string::npos) << err;
  }
}
