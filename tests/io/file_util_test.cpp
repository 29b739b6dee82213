// Readers of the signal, the ideal pitch track and binary item files: tokenising, console
// messages, growth past any fixed size, rejection of bad tokens and unopenable files, and
// the RMS normalisation of the signal.
#include "io/file_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/refusal.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Gives each test its own directory. GoogleTest runs TearDown even after a failed ASSERT in the
// test body, so files do not pile up. The helpers build paths from dir_ and so work only once
// SetUp has run.
class ReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/file_util_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A second call with the same name replaces the content, which lets the loops reuse one file.
  // Binary mode keeps "\r\n" and NUL bytes as given, and the temporary stream closes at the end of
  // its statement, so the bytes are on file before a reader opens it.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Composes a name without creating anything, as the tests of a missing file and of a folder
  // need.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string dir_;
};

// As a C string, content ends at its first NUL; input holding NUL bytes needs a std::string, as in
// notTextCase.
struct floatCase {
  const char* content;
  std::vector<float> values;
};

TEST_F(ReaderTest, SignalTokensAreRunsOfNonWhiteSpace) {
  // White space includes \v and \f. 1e-50 is too small for a float and reads as 0, whereas the too
  // large 1e39 is refused in the table of bad tokens.
  const floatCase cases[] = {
      {"0.5 -1e3\n2", {0.5f, -1000.0f, 2.0f}},
      {"", {}},
      {" \n\t\r\n ", {}},
      {"1\r\n2\t\t3 \n", {1.0f, 2.0f, 3.0f}},
      {"\n\n+4 .25\v1.5E-2\f-0\n", {4.0f, 0.25f, 0.015f, -0.0f}},
      {"32767 -32768 1e-50", {32767.0f, -32768.0f, 0.0f}},
  };
  for (const floatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << '"');
    const std::string file = write("signal.txt", c.content);
    // Starting from -1 makes a reader that never sets the count fail on the empty inputs too,
    // where 0 is expected.
    int n = -1;
    CaptureStdout();
    CaptureStderr();
    float* samples = readSignalAsciiFloat(file.c_str(), &n, false);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_EQ(n, static_cast<int>(c.values.size()));
    EXPECT_EQ(err, "processing " + std::to_string(n) + " samples...\n");
    // -0 and 0 compare equal here; the sign of zero is checked in
    // SilentOrEmptySignalIsLeftUnscaled.
    for (int i = 0; i < n; ++i) EXPECT_EQ(samples[i], c.values[i]) << "sample " << i;
    delete[] samples;

    // The same file must give the same values through readTextFloats, but without the progress
    // message.
    CaptureStderr();
    EXPECT_EQ(readTextFloats(file.c_str()), c.values);
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

// The echo is each value in plain decimal followed by one space, the last one included, whatever
// the input's separators and signs: "+7 " comes back as "7 ".
struct trackCase {
  const char* content;
  std::vector<int> values;
  const char* echo;
};

TEST_F(ReaderTest, IdealTrackIsEchoedAndEndsWithZero) {
  // 2147483648 does not fit an int, so the smallest int is written as -2147483647 - 1.
  const trackCase cases[] = {
      {"0 0\n120 121", {0, 0, 120, 121}, "0 0 120 121 "},
      {"", {}, ""},
      {"\t-3\n\n+7 ", {-3, 7}, "-3 7 "},
      {"2147483647 -2147483648", {2147483647, -2147483647 - 1}, "2147483647 -2147483648 "},
  };
  for (const trackCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << '"');
    const std::string file = write("pitch.txt", c.content);
    int n = -1;
    CaptureStdout();
    CaptureStderr();
    int* track = readSignalAscii(file.c_str(), &n);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), c.echo);
    ASSERT_EQ(n, static_cast<int>(c.values.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(track[i], c.values[i]) << "value " << i;
    // The array has one element more than n reports. For the empty track this means track[0]
    // exists and is 0.
    EXPECT_EQ(track[n], 0);
    delete[] track;
  }
}

// Lags the analysis cannot use are counted in one warning; 0 (no pitch) and the range's ends
// are not out of range. The track itself is read as it is.
TEST_F(ReaderTest, IdealTrackLagsOutsideThePitchRangeDrawOneWarning) {
  struct rangeCase {
    const char* content;
    pitchLagRange range;
    const char* warning;  ///< after "<file>: warning: "; empty for none
  };
  // Zeros count towards the total but not as outside: in "0 -40 60" only -40 is out, hence 1 of 3.
  // In the third row 1, 39, 281 and 10000 are out and 120 is in, hence 4 of 5.
  const rangeCase cases[] = {
      {"0 0 40 120 280 0", kDefaultPitchLagRange, ""},
      {"", kDefaultPitchLagRange, ""},
      {"1 39 281 10000 120", kDefaultPitchLagRange, "4 of 5 lags outside 40 to 280"},
      {"0 -40 60", kDefaultPitchLagRange, "1 of 3 lags outside 40 to 280"},
      {"20 39 281 320", kWidestPitchLagRange, ""},
      {"19 20 320 321", kWidestPitchLagRange, "2 of 4 lags outside 20 to 320"},
  };
  for (const rangeCase& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string file = write("pitch.txt", c.content);
    int n = -1;
    CaptureStdout();
    CaptureStderr();
    int* track = readIdealPitchTrack(file.c_str(), &n, c.range);
    const std::string err = GetCapturedStderr();
    // Ends the capture and drops the text; what goes to standard output is not under test here.
    GetCapturedStdout();
    delete[] track;
    if (c.warning[0] == '\0') {
      EXPECT_EQ(err, "");
      continue;
    }
    const std::string start = file + ": warning: " + c.warning + " (samples at 16000 Hz) ";
    EXPECT_EQ(err.compare(0, start.size(), start), 0) << err;
    // The first newline being the last character means exactly one line. Empty output would pass
    // this check, as npos equals size() - 1 wrapped around, so the prefix check before it is
    // needed as well.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST_F(ReaderTest, FilesLongerThanAnyScratchSizeAreReadWhole) {
  // The values run from -400 to 596, which a float holds exactly, so the samples can be compared
  // with integers for equality.
  const int count = 200000 + 4321;
  std::string text;
  std::string echo;
  for (int i = 0; i < count; ++i) {
    const std::string v = std::to_string(i % 997 - 400);
    text += v + (i % 13 == 0 ? "\n" : " ");
    echo += v + " ";
  }
  const std::string file = write("long.txt", text);

  int n = 0;
  CaptureStderr();
  float* samples = readSignalAsciiFloat(file.c_str(), &n, false);
  EXPECT_EQ(GetCapturedStderr(), "processing " + std::to_string(count) + " samples...\n");
  ASSERT_EQ(n, count);
  for (int i = 0; i < count; i += 1009) ASSERT_EQ(samples[i], i % 997 - 400) << i;
  // The stride of 1009 last lands on index 203818, so the final sample, 204320, needs its own
  // check against a lost tail.
  EXPECT_EQ(samples[count - 1], (count - 1) % 997 - 400);
  delete[] samples;

  CaptureStdout();
  int* track = readSignalAscii(file.c_str(), &n);
  // EXPECT_TRUE on the comparison keeps a failure from printing both strings, which are hundreds
  // of thousands of characters long.
  EXPECT_TRUE(GetCapturedStdout() == echo);
  ASSERT_EQ(n, count);
  EXPECT_EQ(track[count - 1], (count - 1) % 997 - 400);
  EXPECT_EQ(track[count], 0);
  delete[] track;
}

enum class readerKind { signal, normalisedSignal, track, floats, binary };

/// Calls one reader and releases what it returns.
void readWith(readerKind kind, const std::string& file) {
  int n = 0;
  // Without a default label, compilers can warn when a new readerKind has no case here. A reader
  // that throws returns no array, so delete[] is then not reached.
  switch (kind) {
    case readerKind::signal:
      delete[] readSignalAsciiFloat(file.c_str(), &n, false);
      break;
    case readerKind::normalisedSignal:
      delete[] readSignalAsciiFloat(file.c_str(), &n, true);
      break;
    case readerKind::track:
      delete[] readSignalAscii(file.c_str(), &n);
      break;
    case readerKind::floats:
      readTextFloats(file.c_str());
      break;
    case readerKind::binary:
      delete[] readSignalBinary(file.c_str(), &n);
      break;
  }
}

/// The refusal of one reader, with what it printed on standard output meanwhile.
hxtest::refusal refusalWithStdout(readerKind kind, const std::string& file, std::string* out) {
  CaptureStdout();
  hxtest::refusal r = hxtest::refusalOf([&] { readWith(kind, file); });
  *out = GetCapturedStdout();
  return r;
}

// position counts tokens from 1 across line breaks, not within a line.
struct badTokenCase {
  readerKind kind;
  const char* content;
  int position;
};

TEST_F(ReaderTest, TokenThatIsNotAValueIsRefusedNamingItsPosition) {
  // A token must convert as a whole, so "1.5x" and "1,5" fail. 1e39 exceeds the largest float,
  // about 3.4e38, and 99999999999 the largest int. The track takes integers alone: "1e2" is
  // refused there, though the signal reader accepts such notation.
  const badTokenCase cases[] = {
      {readerKind::signal, "1 2\nabc 4", 3},
      {readerKind::signal, "nan", 1},
      {readerKind::signal, "0.5 -inf", 2},
      {readerKind::signal, "1e39", 1},
      {readerKind::signal, "1.5x", 1},
      {readerKind::signal, "1,5", 1},
      {readerKind::normalisedSignal, "3 4\n5 six", 4},
      {readerKind::floats, "7 infinity", 2},
      {readerKind::track, "0 0 120 12.5", 4},
      {readerKind::track, "10\n99999999999", 2},
      {readerKind::track, "10 20 1e2", 3},
      {readerKind::track, "x", 1},
  };
  for (const badTokenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << '"');
    const std::string file = write("bad.txt", c.content);
    std::string out;
    const hxtest::refusal r = refusalWithStdout(c.kind, file, &out);
    EXPECT_TRUE(hxtest::isOneLineNaming(r, file));
    // Finding the text at index 0 means the message begins with it; the space after the number
    // keeps position 1 from matching 12.
    EXPECT_EQ(r.message.find(file + ": value " + std::to_string(c.position) + " "), 0u)
        << r.message;
    // The good values before the bad token are not echoed either: "10 20 1e2" prints nothing, so
    // the echo must wait until the whole file has been accepted.
    EXPECT_EQ(out, "");
  }
}

// Input that is no text of numbers is refused where it shows, with its byte offset, and
// without reading on: a runaway token or NUL bytes after some numbers, a read error.
TEST_F(ReaderTest, NulBytesRunawayTokensAndReadErrorsAreRefusedAtTheirOffset) {
  struct notTextCase {
    const char* name;
    std::string content;
    readerKind kind;
    std::string problem;
  };
  // Offsets count bytes from 0: "1 2 3\n" fills 0 to 5, so the first NUL is at 6, and in "10 20\n
  // x" the x is at 8. The explicit length 3 keeps the NUL inside "12\0", which would otherwise end
  // the string.
  const notTextCase cases[] = {
      {"nul.txt", "1 2 3\n" + std::string(5000, '\0'), readerKind::signal,
       "NUL byte at byte offset 6"},
      {"nul-in-token.txt", std::string("12\0", 3) + "34", readerKind::track,
       "NUL byte at byte offset 2"},
      {"long.txt", "5 " + std::string(300, '7'), readerKind::floats,
       "value at byte offset 2 is longer than 256 characters"},
      {"offset.txt", "10 20\n  x", readerKind::track, "\"x\" at byte offset 8 is not"},
  };
  for (const notTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.content);
    std::string out;
    const hxtest::refusal r = refusalWithStdout(c.kind, file, &out);
    EXPECT_TRUE(hxtest::isOneLineNaming(r, file));
    EXPECT_NE(r.message.find(c.problem), std::string::npos) << r.message;
  }
  // A directory opens like a file, but reading it fails: a read error, not an empty signal.
  const std::string folder = path("folder");
  std::filesystem::create_directory(folder);
  const hxtest::refusal r = hxtest::refusalOf([&] { readTextFloats(folder.c_str()); });
  EXPECT_TRUE(hxtest::isOneLineNaming(r, folder));
  EXPECT_NE(r.message.find("read error at byte offset 0: Is a directory"), std::string::npos)
      << r.message;
}

TEST_F(ReaderTest, UnopenableFileIsReportedOnStandardOutput) {
  const std::string missing = path("missing.txt");
  const readerKind kinds[] = {readerKind::signal, readerKind::track, readerKind::floats,
                              readerKind::binary};
  for (readerKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::string out;
    const hxtest::refusal r = refusalWithStdout(kind, missing, &out);
    EXPECT_TRUE(r.thrown);
    // The text is expected in the refusal's consoleLine, while the captured standard output stays
    // empty: the reader hands the line over and does not print it itself.
    EXPECT_EQ(r.consoleLine, "Can not open input file " + missing + ".");
    EXPECT_EQ(out, "");
  }
}

// The caller owns the returned array. It captures standard error itself, so it must not be called
// while another such capture is active.
float* readNormalised(const std::string& file, int* n) {
  CaptureStderr();
  float* samples = readSignalAsciiFloat(file.c_str(), n, true);
  EXPECT_EQ(GetCapturedStderr(), "processing " + std::to_string(*n) + " samples...\n");
  return samples;
}

std::string asText(const std::vector<float>& values, float scale) {
  std::string text;
  char buf[64];
  for (float v : values) {
    // Nine significant digits are enough to restore any float exactly. With scale 1 the file
    // therefore gives back the values bit for bit, which the exact comparison with the reference
    // relies on.
    std::snprintf(buf, sizeof buf, "%.9g\n", v * scale);
    text += buf;
  }
  return text;
}

TEST_F(ReaderTest, NormalisedSignalHasRms1000WhateverItsScale) {
  // Chosen so that a double sum of squares or a scale factor 1000 / rms applied to each
  // sample would round differently.
  const std::vector<float> base = {3.0f,  -4.0f, 5.0f, 0.0f,  1.25f,    -2.5f, 1e4f,
                                   7e-3f, 0.1f,  0.3f, -1.7f, 123.456f, 9.99f};
  int n = 0;
  float* reference = readNormalised(write("base.txt", asText(base, 1.0f)), &n);
  ASSERT_EQ(n, static_cast<int>(base.size()));

  // Single-precision steps: float sum of squares in file order, square root in double of the
  // float mean, then (1000 x) / rms in float.
  float sumSq = 0.0f;
  for (float x : base) sumSq = sumSq + x * x;
  const float rms =
      static_cast<float>(std::sqrt(static_cast<double>(sumSq / static_cast<float>(base.size()))));
  // Summed in double, so that this check of the RMS does not share the rounding of the float steps
  // above.
  double energy = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(reference[i], (1000.0f * base[i]) / rms) << "sample " << i;
    energy += static_cast<double>(reference[i]) * reference[i];
  }
  EXPECT_NEAR(std::sqrt(energy / n), 1000.0, 1e-3);

  for (float scale : {0.001f, 7.5f, 32768.0f}) {
    float* scaled = readNormalised(write("scaled.txt", asText(base, scale)), &n);
    ASSERT_EQ(n, static_cast<int>(base.size()));
    for (int i = 0; i < n; ++i) {
      // Scaling rounds each value before it is written, so equality cannot be asked for; the
      // tolerance is 0.01 on a signal of RMS 1000.
      EXPECT_NEAR(scaled[i], reference[i], 1e-5f * 1000.0f) << "scale " << scale << ", " << i;
    }
    delete[] scaled;
  }
  delete[] reference;
}

// Samples whose squares overflow float still give a finite RMS and a normalised signal in
// which the other samples keep their proportions, not all zeros.
TEST_F(ReaderTest, NormalisationOfHugeSamplesDoesNotOverflow) {
  int n = 0;
  // 3e38 is a valid float, but its square and even 1000 times its value are not, so both the sum
  // of squares and the scaling step are put to the test. The squares of 1e20 and -2e19 overflow as
  // well.
  float* samples = readNormalised(write("huge.txt", "3e38 1e20 -2e19 0 1"), &n);
  ASSERT_EQ(n, 5);
  double energy = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(std::isfinite(samples[i])) << i;
    energy += static_cast<double>(samples[i]) * samples[i];
  }
  EXPECT_NEAR(std::sqrt(energy / n), 1000.0, 1e-3);
  // 1e20 / -2e19 is -5. Had both samples been flushed to zero, the ratio would be NaN and fail;
  // the sign check that follows excludes both being negated.
  EXPECT_NEAR(samples[1] / samples[2], -5.0, 1e-5);
  EXPECT_GT(samples[1], 0.0f);
  delete[] samples;
}

TEST_F(ReaderTest, SilentOrEmptySignalIsLeftUnscaled) {
  // The RMS is 0 here, or has no samples to be taken from, so dividing by it would turn the
  // samples into NaN.
  const floatCase cases[] = {{"0 0\n-0 0", {0.0f, 0.0f, -0.0f, 0.0f}}, {"", {}}};
  for (const floatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << '"');
    int n = -1;
    float* samples = readNormalised(write("silent.txt", c.content), &n);
    ASSERT_EQ(n, static_cast<int>(c.values.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(samples[i], c.values[i]);
      // Equality cannot tell -0 from 0, so the sign bit is compared separately.
      EXPECT_EQ(std::signbit(samples[i]), std::signbit(c.values[i]));
    }
    delete[] samples;
  }
}

TEST_F(ReaderTest, BinaryItemsAreCopiedAndTrailingBytesIgnored) {
  // Items are 4 bytes: 10 bytes give 2 items with 2 left over, 3 bytes give none, and 36003 bytes
  // give 9000 with 3 left over.
  for (size_t bytes : {size_t{10}, size_t{0}, size_t{3}, size_t{4 * 9000 + 3}}) {
    SCOPED_TRACE(bytes);
    std::string content(bytes, '\0');
    // As 37 is odd, the pattern repeats only after 256 bytes, so a lost or shifted byte shows up
    // in the comparison.
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(i * 37 + 11);
    const std::string file = write("items.bin", content);
    int n = -1;
    CaptureStderr();
    std::uint32_t* items = readSignalBinary(file.c_str(), &n);
    const int whole = static_cast<int>(bytes / 4);
    EXPECT_EQ(GetCapturedStderr(), "processing " + std::to_string(whole) + " samples...\n");
    ASSERT_EQ(n, whole);
    // Comparing raw memory requires the items in the file's own byte order, without swapping.
    EXPECT_EQ(std::memcmp(items, content.data(), 4 * static_cast<size_t>(whole)), 0);
    delete[] items;
  }
}

}  // namespace
