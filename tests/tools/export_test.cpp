// harmex-export: the CSV tables against the pitch file, the target-track rule, the picture's
// geometry, and the command line's help and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cochleagram.h"
#include "export-cli.h"
#include "picture.h"
#include "support/temp_dir.h"
#include "tables.h"
#include "tools/export_fixture.h"

namespace {

constexpr int kFs = 16000;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

/// Runs harmex-export in this process; stdout is captured into *out when given.
int runExportArgs(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "harmex-export");
  std::vector<char*> argv = argvOf(args);
  testing::internal::CaptureStderr();
  if (out != nullptr) testing::internal::CaptureStdout();
  const int status = runExport(static_cast<int>(args.size()), argv.data());
  if (out != nullptr) *out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return status;
}

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream cellStream(line);
    std::string cell;
    while (std::getline(cellStream, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

/// Three contours over 7 frames at 64 channels, one of them never voiced.
harmexResult threeContours() {
  harmexResult r = hxtest::emptyResult(64, 7, 3);
  r.pitch[0] = {0, 160, 161, 0, 0, 80, 0};
  r.pitch[2] = {40, 0, 0, 0, 0, 0, 280};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 7; ++j)
      for (int c = 0; c < 64; ++c)
        if (r.pitch[i][j] > 0) r.masks[i][j * 64 + c] = (c + j) % 3 == 0 ? 1.0f : 0.25f * i;
  return r;
}

std::string escapeRegex(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

TEST(ExportTables, ContourRowsMatchThePitchFile) {
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  const harmexResult r = threeContours();
  hxtest::writeResultFiles(base, r);
  ASSERT_EQ(runExportArgs({"contours", "-o", dir.file("c.csv"), base}), 0);
  const std::string csv = slurp(dir.file("c.csv"));
  std::string onStdout;
  ASSERT_EQ(runExportArgs({"contours", base}, &onStdout), 0);
  EXPECT_EQ(onStdout, csv);

  const auto rows = csvRows(csv);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "contour", "f0_hz", "lag"}));
  size_t k = 1;
  for (int i = 0; i < r.numContour(); ++i)
    for (int j = 0; j < r.numFrame; ++j) {
      if (r.pitch[i][j] == 0) continue;
      ASSERT_LT(k, rows.size());
      const auto& row = rows[k++];
      ASSERT_EQ(row.size(), 4u);
      EXPECT_NEAR(std::stod(row[0]), (j + 1) * 0.01, 1e-9) << csv;
      EXPECT_EQ(std::stoi(row[1]), i);
      EXPECT_NEAR(std::stod(row[2]), 16000.0 / r.pitch[i][j], 5e-4);
      EXPECT_EQ(std::stoi(row[3]), r.pitch[i][j]);
    }
  EXPECT_EQ(k, rows.size());

  ASSERT_EQ(runExportArgs({"track", "--rule", "simple", "-c", "64", "-o", dir.file("t.csv"), base}),
            0);
  const auto track = csvRows(slurp(dir.file("t.csv")));
  ASSERT_EQ(track.size(), 1u + r.numFrame);
  EXPECT_EQ(track[0], (std::vector<std::string>{"time_s", "f0_hz", "contour"}));
  EXPECT_EQ(track[2], (std::vector<std::string>{"0.02", "100.000", "0"}));
  EXPECT_EQ(track[4], (std::vector<std::string>{"0.04", "0.000", "-1"}));
  EXPECT_EQ(track[7], (std::vector<std::string>{"0.07", "57.143", "2"}));
}

// One frame, several voiced contours; strength is the number of units at 1 (the other units
// are -1, taken away, and must not count).
TEST(ExportTables, TrackRulePicksStrongestThenHigherHarmonic) {
  struct voice {
    int lag;
    int strength;
  };
  struct trackCase {
    const char* what;
    std::vector<voice> voices;
    double minStrengthRatio;
    int expected;
  };
  const trackCase cases[] = {
      {"nothing voiced", {{0, 0}, {0, 0}}, 0.0, -1},
      {"one voiced", {{0, 0}, {120, 1}}, 0.0, 1},
      {"unrelated: strongest", {{100, 3}, {150, 5}}, 0.0, 1},
      {"tie: lower index", {{100, 4}, {150, 4}}, 0.0, 0},
      {"octave below strongest", {{200, 6}, {100, 2}}, 0.0, 1},
      {"third below strongest", {{240, 6}, {80, 1}}, 0.0, 1},
      {"octave within tolerance", {{200, 6}, {104, 2}}, 0.0, 1},
      {"ratio 5:3 is no harmonic", {{200, 6}, {120, 2}}, 0.0, 0},
      {"never down to a sub-harmonic", {{100, 6}, {200, 2}}, 0.0, 0},
      {"chain of octaves", {{240, 6}, {120, 1}, {60, 2}}, 0.0, 2},
      {"higher one too weak", {{200, 6}, {100, 2}}, 0.5, 0},
      {"higher one strong enough", {{200, 6}, {100, 3}}, 0.5, 1},
  };
  const int nChan = 8;
  for (const trackCase& c : cases) {
    SCOPED_TRACE(c.what);
    harmexResult r = hxtest::emptyResult(nChan, 1, static_cast<int>(c.voices.size()));
    for (size_t i = 0; i < c.voices.size(); ++i) {
      r.pitch[i][0] = c.voices[i].lag;
      for (int ch = 0; ch < nChan; ++ch) r.masks[i][ch] = ch < c.voices[i].strength ? 1.0f : -1.0f;
    }
    trackRule rule;
    rule.minStrengthRatio = c.minStrengthRatio;
    const std::vector<trackPoint> t = selectTrack(r, rule);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].contour, c.expected);
    EXPECT_EQ(t[0].lag, c.expected < 0 ? 0 : c.voices[c.expected].lag);
  }
}

// The picture is checked against positions worked out here from the axes' definitions: the
// mask panel's coloured block spans the frames and channels of its units, and the F0 line
// passes through the point of its frequency on the ERB-rate scale.
TEST(ExportPicture, MasksAndContoursLandOnTheirUnits) {
  const int nChan = 64, numFrame = 50;
  harmexResult r = hxtest::emptyResult(nChan, numFrame, 2);
  for (int j = 5; j <= 30; ++j) {
    r.pitch[0][j] = 100;  // 160 Hz
    for (int c = 10; c <= 20; ++c) r.masks[0][j * nChan + c] = 1.0f;
  }
  for (int j = 20; j <= 45; ++j) {
    r.pitch[1][j] = 50;  // 320 Hz
    for (int c = 40; c <= 50; ++c) r.masks[1][j * nChan + c] = 1.0f;
  }
  const std::vector<float> noise =
      hxtest::harmonicComplex(97.0, 7000.0, 100.0, 0.0, numFrame * 160, kFs);
  const cochleagram cg = computeCochleagram(noise, nChan, kFs, numFrame);
  pictureOptions options;
  options.width = 400;  // 8 pixels per frame
  const pictureImage img = renderPicture(r, cg, kFs, options);
  const pictureLayout layout(r, kFs, options);
  ASSERT_EQ(img.width, layout.width());
  ASSERT_EQ(img.height, layout.height());
  ASSERT_EQ(layout.numPanels(), 3);

  const double left = layout.frameLeft(0);
  const double fp = 400.0 / numFrame;
  const std::uint32_t colour0 = contourColourCode(0);
  // Row through channel 15 of contour 0's panel: coloured exactly over frames 5 to 30.
  const int top1 = layout.panelTop(1), h1 = layout.panelHeight(1);
  const int row = static_cast<int>(top1 + h1 - 15.5 * h1 / nChan);
  int firstX = -1, lastX = -1;
  for (int x = 0; x < img.width; ++x)
    if (img.at(x, row) == colour0) {
      if (firstX < 0) firstX = x;
      lastX = x;
    }
  EXPECT_NEAR(firstX, left + 5 * fp, 1.0);
  EXPECT_NEAR(lastX + 1, left + 31 * fp, 1.0);
  // Column through frame 15: coloured exactly over channels 10 to 20, low channels below.
  const int col = static_cast<int>(left + 15.5 * fp);
  int firstY = -1, lastY = -1;
  for (int y = top1; y < top1 + h1; ++y)
    if (img.at(col, y) == colour0) {
      if (firstY < 0) firstY = y;
      lastY = y;
    }
  EXPECT_NEAR(firstY, top1 + h1 - 21.0 * h1 / nChan, 1.0);
  EXPECT_NEAR(lastY + 1, top1 + h1 - 10.0 * h1 / nChan, 1.0);
  EXPECT_NE(img.at(col, static_cast<int>(top1 + h1 - 45.5 * h1 / nChan)), colour0);
  // Contour 1's panel holds its own block in its own colour.
  const int top2 = layout.panelTop(2), h2 = layout.panelHeight(2);
  EXPECT_EQ(
      img.at(static_cast<int>(left + 40.5 * fp), static_cast<int>(top2 + h2 - 45.5 * h2 / nChan)),
      contourColourCode(1));

  // F0 line of contour 0 on the cochleagram at 160 Hz, frame 15 (centre 0.16 s).
  const auto erb = [](double hz) { return 21.4 * std::log10(hz * 0.00437 + 1.0); };
  const double channel = (erb(160.0) - erb(50.0)) / ((erb(8000.0) - erb(50.0)) / (nChan - 1));
  const int top0 = layout.panelTop(0), h0 = layout.panelHeight(0);
  const double yLine = top0 + h0 - (channel + 0.5) * h0 / nChan;
  const double xLine = left + (16.0 - 0.5) * fp;
  bool found = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      found =
          found || img.at(static_cast<int>(xLine) + dx, static_cast<int>(yLine) + dy) == colour0;
  EXPECT_TRUE(found) << "no contour-0 pixel near (" << xLine << ", " << yLine << ")";
}

TEST(ExportCommandLine, WritesPngAndOneWavPerContour) {
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  const harmexResult r = threeContours();
  hxtest::writeResultFiles(base, r);
  hxtest::writeTextSignal(dir.file("in.txt"),
                          hxtest::harmonicComplex(150.0, 3000.0, 200.0, 0.0, 7 * 160 + 5, kFs));
  ASSERT_EQ(runExportArgs(
                {"picture", "--input", dir.file("in.txt"), "--output", dir.file("p.png"), base}),
            0);
  std::string png = slurp(dir.file("p.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  const pictureLayout layout(r, kFs, pictureOptions());
  EXPECT_EQ(be32(16), layout.width());
  EXPECT_EQ(be32(20), layout.height());
  // --contour keeps one mask panel.
  ASSERT_EQ(runExportArgs({"picture", "-i", dir.file("in.txt"), "-o", dir.file("p.png"),
                           "--contour", "2", base}),
            0);
  png = slurp(dir.file("p.png"));
  pictureOptions one;
  one.contours = {2};
  EXPECT_EQ(be32(20), pictureLayout(r, kFs, one).height());
  EXPECT_LT(be32(20), layout.height());

  ASSERT_EQ(runExportArgs(
                {"resynth", "-i", dir.file("in.txt"), "-o", dir.file("out.wav"), "--each", base}),
            0);
  for (const char* name : {"out.wav", "out.0.wav", "out.1.wav", "out.2.wav"})
    EXPECT_EQ(slurp(dir.file(name)).substr(0, 4), "RIFF") << name;
  EXPECT_TRUE(slurp(dir.file("out.3.wav")).empty());
}

TEST(ExportCommandLine, HelpListsEveryCommand) {
  for (const char* form : {"--help", "-h"}) {
    std::string out;
    EXPECT_EQ(runExportArgs({form}, &out), 0);
    for (const char* word : {"Usage: harmex-export", "contours", "track", "picture", "resynth"})
      EXPECT_NE(out.find(word), std::string::npos) << word;
  }
}

// Every problem ends the run with one line on standard error that names what is wrong
// (after the signal reader's sample count, where the input was read): status 255 for a file,
// 2 for the command line.
TEST(ExportCommandLineDeathTest, ProblemsGiveOneLine) {
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  const std::string pitch = base + ".64.pitch.dat";
  const std::string mask = base + ".64.mask.dat";
  const std::string input = dir.file("in.txt");
  struct problem {
    const char* what;
    void (*damage)(const std::string& pitch, const std::string& mask, const std::string& input);
    std::vector<std::string> args;
    int status;
    std::string named;
  };
  const auto noDamage = [](const std::string&, const std::string&, const std::string&) {};
  const problem problems[] = {
      {"mask file missing",
       [](const std::string&, const std::string& m, const std::string&) { std::remove(m.c_str()); },
       {"contours", base},
       255,
       mask},
      {"mask line too short",
       [](const std::string&, const std::string& m, const std::string&) {
         std::string s = slurp(m);
         s.erase(0, s.find(' ') + 1);
         std::ofstream(m) << s;
       },
       {"contours", base},
       255,
       mask},
      {"fewer mask lines than voiced frames",
       [](const std::string&, const std::string& m, const std::string&) {
         const std::string s = slurp(m);
         std::ofstream(m) << s.substr(0, s.find('\n') + 1);
       },
       {"track", base},
       255,
       mask},
      {"more mask lines than voiced frames",
       [](const std::string&, const std::string& m, const std::string&) {
         const std::string s = slurp(m);
         std::ofstream(m) << s << s.substr(0, s.find('\n') + 1);
       },
       {"contours", base},
       255,
       mask},
      {"lag that is not a number",
       [](const std::string& p, const std::string&, const std::string&) {
         std::string s = slurp(p);
         s.replace(s.find("160"), 3, "1x0");
         std::ofstream(p) << s;
       },
       {"contours", base},
       255,
       pitch},
      {"no result files", noDamage, {"contours", dir.file("other")}, 255, dir.file("other")},
      {"input of another length",
       [](const std::string&, const std::string&, const std::string& in) {
         hxtest::writeTextSignal(in, std::vector<float>(9 * 160, 1000.0f));
       },
       {"picture", "-i", input, "-o", dir.file("p.png"), base},
       255,
       input},
      {"unknown command", noDamage, {"plot", base}, 2, "harmex-export"},
      {"picture without input",
       noDamage,
       {"picture", "-o", dir.file("p.png"), base},
       2,
       "harmex-export"},
      {"unsupported channel count", noDamage, {"contours", "-c", "100", base}, 2, "harmex-export"},
      {"unknown option", noDamage, {"contours", "--colour", base}, 2, "harmex-export"},
      {"contour out of range",
       noDamage,
       {"resynth", "-i", input, "-o", dir.file("o.wav"), "--contour", "3", base},
       2,
       "harmex-export"},
  };
  for (const problem& p : problems) {
    SCOPED_TRACE(p.what);
    hxtest::writeResultFiles(base, threeContours());
    hxtest::writeTextSignal(input, std::vector<float>(7 * 160, 1000.0f));
    p.damage(pitch, mask, input);
    std::vector<std::string> args = p.args;
    args.insert(args.begin(), "harmex-export");
    std::vector<char*> argv = argvOf(args);
    EXPECT_EXIT(runExport(static_cast<int>(args.size()), argv.data()),
                testing::ExitedWithCode(p.status),
                "^(processing [0-9]+ samples\\.\\.\\.\n)?" + escapeRegex(p.named) + ": [^\n]+\n$");
  }
}
