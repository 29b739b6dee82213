// The result type, the pitch file in its dense and ranged forms, and the mask values' rounding.
#include "io/result_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/fixed_text.h"
#include "io/result.h"
#include "support/refusal.h"
#include "support/temp_dir.h"

namespace {

constexpr int kChannels = 2;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pitchText(const harmexResult& r, pitchFileForm form) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  writePitchFile(f, r, form);
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

/// Six frames: a contour with a gap inside, one without a voiced frame, one that ends at the
/// last frame with unvoiced frames kept at the front of its range; lags at both ends of the
/// widest range a run searches.
harmexResult sample() {
  harmexResult r;
  r.nChan = kChannels;
  r.numFrame = 6;
  r.contours = {{1, {100, 0, 20}, {0.5f, -1.0f, 0.0f, 0.0f, 0.25f, 1.0f}},
                {0, {}, {}},
                {3, {0, 0, 320}, {0.0f, 0.0f, 0.0f, 0.0f, 0.1235f, -0.0f}}};
  return r;
}

/// The same contours trimmed to their voiced frames, as the reader keeps them.
harmexResult trimmedSample() {
  harmexResult r = sample();
  r.contours[2] = {5, {320}, {0.1235f, -0.0f}};
  return r;
}

TEST(PitchFile, BothFormsWriteTheDocumentedTextAndReadBackTheSameContours) {
  const harmexResult r = sample();
  const struct {
    pitchFileForm form;
    const char* text;
  } forms[] = {
      {pitchFileForm::dense, "3 6\n0 100 0 20 0 0 \n0 0 0 0 0 0 \n0 0 0 0 0 320 \n"},
      {pitchFileForm::ranges, "ranges 3 6\n1 3 100 0 20 \n\n5 5 320 \n"},
  };
  for (const auto& f : forms) {
    hxtest::tempDir dir;
    const std::string base = dir.file("run");
    const std::string text = pitchText(r, f.form);
    EXPECT_EQ(text, f.text);
    writeText(pitchFileName(base, kChannels), text);
    std::FILE* m = std::fopen(maskFileName(base, kChannels).c_str(), "w");
    writeMaskLines(m, r);
    std::fclose(m);
    EXPECT_EQ(slurp(maskFileName(base, kChannels)),
              "0.5000 -1.0000 \n0.2500 1.0000 \n0.1235 -0.0000 \n");
    const harmexResult back = readHarmexResult(base, kChannels);
    EXPECT_EQ(back.numFrame, 6);
    EXPECT_TRUE(back.contours == trimmedSample().contours) << f.text;
    for (int i = 0; i < r.numContour(); ++i) EXPECT_EQ(back.denseLags(i), r.denseLags(i));
  }
}

// Each problem is refused naming the file, the line and what is wrong.
TEST(PitchFile, CutShortOrInconsistentFilesAreRefusedWithFileLineAndProblem) {
  const struct {
    const char* what;
    const char* pitch;
    const char* mask;
    bool inMaskFile;
    const char* expected;
  } cases[] = {
      {"ranged: cut short", "ranges 2 9\n1 2 100 101 \n", "0 0\n0 0\n", false,
       "ends after line 2: cut short: 1 of the header's 2"},
      {"ranged: range beyond the frames", "ranges 1 9\n8 9 100 101 \n", "", false,
       "line 2: frames 8 to 9 beyond the header's 9 frames"},
      {"ranged: negative first frame", "ranges 1 9\n-1 0 100 100 \n", "", false,
       "line 2: negative first frame"},
      {"ranged: negative count", "ranges -1 9\n", "", false, "line 1: negative count"},
      {"dense: negative count", "2 -9\n", "", false, "line 1: negative count"},
      {"ranged: reversed range", "ranges 1 9\n4 3 \n", "", false,
       "line 2: last frame 3 before the first 4"},
      {"ranged: too few lags", "ranges 1 9\n2 4 100 100 \n", "", false,
       "line 2: 2 lags for the 3 frames 2 to 4"},
      {"ranged: too many lags", "ranges 1 9\n2 2 100 100 \n", "", false,
       "line 2: more than the 1 lags of frames 2 to 2"},
      {"ranged: first frame alone", "ranges 1 9\n2\n", "", false,
       "line 2: a first frame without a last frame"},
      {"ranged: lag above 320", "ranges 1 9\n0 0 321 \n", "", false,
       "line 2: \"321\" is not a lag (a whole number from 0 to 320)"},
      {"dense: lag above 320", "1 2\n0 400 \n", "", false, "line 2: \"400\" is not a lag"},
      {"dense: negative lag", "1 2\n0 -5 \n", "", false, "line 2: \"-5\" is not a lag"},
      {"ranged: header without counts", "ranges\n", "", false, "line 1: header needs two counts"},
      {"ranged: more contour lines", "ranges 1 9\n\n0 0 100 \n", "", false,
       "line 3: more contour lines than the header's 1"},
      {"mask file cut short", "ranges 1 9\n0 1 100 100 \n", "0.5 0.5\n", true,
       "ends after line 1: cut short: fewer mask lines than voiced frames"},
      {"mask value no number", "ranges 1 9\n0 0 100 \n", "0.5 x\n", true,
       "line 1: \"x\" is not a number"},
  };
  for (const auto& c : cases) {
    hxtest::tempDir dir;
    const std::string base = dir.file("run");
    writeText(pitchFileName(base, kChannels), c.pitch);
    writeText(maskFileName(base, kChannels), c.mask);
    const hxtest::refusal r = hxtest::refusalOf([&] { readHarmexResult(base, kChannels); });
    const std::string file =
        c.inMaskFile ? maskFileName(base, kChannels) : pitchFileName(base, kChannels);
    EXPECT_TRUE(hxtest::isOneLineNaming(r, file)) << c.what;
    EXPECT_NE(r.message.find(c.expected), std::string::npos) << c.what << ": " << r.message;
  }
}

/// What the mask file gives back for v: its "%6.4f" text read with strtof.
float throughText(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%6.4f", static_cast<double>(v));
  return std::strtof(text, nullptr);
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(MaskPrecision, RoundingWithoutTextEqualsTheMaskFileReadBackBitForBit) {
  std::vector<float> values = {0.0f,       -0.0f,    1.0f,      -1.0f,    0.25f,
                               0.123456f,  0.00005f, -0.00005f, 0.99995f, -0.00004f,
                               1677.7215f, 3.0e5f,   1.0e30f,   0.00015f};
  // Values a hair away from the ties of the fourth decimal, where rounding is decided.
  for (int k = 0; k <= 20000; ++k) {
    const float tie = static_cast<float>((k - 10000) + 0.5) / 10000.0f;
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 2.0f));
    values.push_back(std::nextafter(tie, -2.0f));
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int k = 0; k < 200000; ++k) values.push_back(unit(random));
  for (float v : values) ASSERT_TRUE(sameBits(atMaskFilePrecision(v), throughText(v))) << v;
  for (int decimals = 0; decimals <= 6; ++decimals)
    for (size_t k = 0; k < values.size(); k += 7) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(values[k]));
      ASSERT_TRUE(sameBits(fixedRoundTrip(values[k], decimals), std::strtof(text, nullptr)))
          << values[k] << " with " << decimals << " decimals";
    }
}

TEST(MaskPrecision, TheReaderGivesStrtofsValueForEveryToken) {
  // The reader's short way with "-d.dddd" must not change a value strtof would give.
  const std::vector<std::string> tokens = {
      "0.1235", "-0.0000", "1.0000", "-1.0000", "0.00001", "1234567", "0.3333333", "12345678",
      "1e-3", "+0.5", ".5", "-.25", "5.", "0.99999999999",
      // More digits than a long holds: the short way must not accumulate them.
      "0.5000666666666666666666666666666666666666"};
  std::string line;
  for (const std::string& t : tokens) line += t + " ";
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  const int nChan = static_cast<int>(tokens.size());
  writeText(pitchFileName(base, nChan), "ranges 1 1\n0 0 100 \n");
  writeText(maskFileName(base, nChan), line + "\n");
  const harmexResult r = readHarmexResult(base, nChan);
  for (int c = 0; c < nChan; ++c)
    EXPECT_TRUE(sameBits(r.mask(0, 0, c), std::strtof(tokens[c].c_str(), nullptr))) << tokens[c];
}

// The sweep gives at every frame exactly the contours whose range covers it, in order.
TEST(FrameSweep, GivesTheCoveringContoursOfEveryFrameInContourOrder) {
  std::mt19937 random(3);
  harmexResult r;
  r.numFrame = 400;
  for (int i = 0; i < 60; ++i) {
    const int first = static_cast<int>(random() % 400);
    const int length = static_cast<int>(random() % 50);
    r.contours.push_back({first, std::vector<int>(std::min(length, 400 - first), 100), {}});
  }
  frameSweep sweep(r);
  for (int j = 0; j < r.numFrame; ++j) {
    std::vector<int> expected;
    for (int i = 0; i < r.numContour(); ++i)
      if (r.contours[i].covers(j)) expected.push_back(i);
    ASSERT_EQ(sweep.at(j), expected) << "frame " << j;
  }
}

}  // namespace
