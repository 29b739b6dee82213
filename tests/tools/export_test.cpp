// harmex-export: the CSV tables against the pitch file, the target-track rule, the picture's
// geometry, and the command line's help and errors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "estimation/track_selector.h"
#include "export_cli.h"
#include "io/output_file.h"
#include "io/result_set.h"
#include "io/result_tables.h"
#include "periphery/cochleagram.h"
#include "periphery/resynthesis.h"
#include "picture.h"
#include "support/temp_dir.h"
#include "tools/export_fixture.h"

namespace {

// Sampling rate of the synthesised signals, in Hz. A frame is 10 ms, so it covers 160 samples,
// which is why signal lengths below are written as multiples of 160. A lag of L samples stands for
// kFs / L Hz: lag 160 is 100 Hz, lag 40 is 400 Hz.
constexpr int kFs = 16000;

// Reads the file's bytes unchanged, so that it serves for PNG and WAV as well as text. A file that
// cannot be opened gives an empty string, not an error; the tests use this to show that a file was
// not written.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pointers lead into the strings of args, so args must outlive the result and must not be
// changed or resized while it is in use. The closing null pointer follows the convention of main
// and is not part of the count passed as argc.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

/// Runs harmex-export in this process; stdout and stderr are captured into *out and *err
/// when given.
int runExportArgs(std::vector<std::string> args, std::string* out = nullptr,
                  std::string* err = nullptr) {
  // The program name takes the place of argv[0]. It has to go in before argvOf runs, because
  // inserting moves the strings and would leave earlier pointers dangling.
  args.insert(args.begin(), "harmex-export");
  std::vector<char*> argv = argvOf(args);
  // Standard error is captured even when the caller does not ask for it, which keeps the program's
  // messages out of the test log. Standard output is captured on request only.
  testing::internal::CaptureStderr();
  if (out != nullptr) testing::internal::CaptureStdout();
  const int status = runExport(static_cast<int>(args.size()), argv.data());
  if (out != nullptr) *out = testing::internal::GetCapturedStdout();
  // The capture is ended whether or not err is given: googletest allows one capture of a stream at
  // a time, so one left open would abort the next call.
  const std::string captured = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = captured;
  return status;
}

// Splits at each comma and knows no quoting, which is enough for tables of numbers. An empty line
// gives a row without cells, and an empty cell at the end of a line is dropped: "a,b," gives two
// cells.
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
  // Contour 0 is voiced in frames 1, 2 and 5 and contour 2 in frames 0 and 6, so the result has
  // five voiced frames and its mask file five lines. No frame has two voiced contours, and frames
  // 3 and 4 have none.
  r.contours[0].lags = {0, 160, 161, 0, 0, 80, 0};
  r.contours[2].lags = {40, 0, 0, 0, 0, 0, 280};
  // Masks are filled in voiced frames alone. A unit is 1 where c + j is a multiple of 3, for
  // example channel 2 of frame 1; the others get 0 in contour 0 and 0.5 in contour 2. The file
  // thus holds values other than 0 and 1.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 7; ++j)
      for (int c = 0; c < 64; ++c)
        if (r.contours[i].lags[j] > 0)
          r.contours[i].masks[j * 64 + c] = (c + j) % 3 == 0 ? 1.0f : 0.25f * i;
  return r;
}

// Makes a path or a message match literally inside the death test's pattern. Without it the dots
// of "run.64.mask.dat" would match any character, and a bracket in a message would change the
// pattern's meaning.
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
  // The same table without -o goes to standard output and must equal the file's text exactly.
  std::string onStdout;
  ASSERT_EQ(runExportArgs({"contours", base}, &onStdout), 0);
  EXPECT_EQ(onStdout, csv);

  const auto rows = csvRows(csv);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "contour", "f0_hz", "lag"}));
  // k walks the table's rows, starting behind the header, while the loops walk the contours and,
  // within each, the frames. The rows must come in that order, with unvoiced frames left out.
  size_t k = 1;
  for (int i = 0; i < r.numContour(); ++i)
    for (int j = 0; j < r.numFrame; ++j) {
      if (r.contours[i].lags[j] == 0) continue;
      ASSERT_LT(k, rows.size());
      const auto& row = rows[k++];
      ASSERT_EQ(row.size(), 4u);
      // The time of frame j is (j + 1) * 10 ms, so the first frame is at 0.01 s and not at 0.
      EXPECT_NEAR(std::stod(row[0]), (j + 1) * 0.01, 1e-9) << csv;
      EXPECT_EQ(std::stoi(row[1]), i);
      // The tolerance is half a unit of the third decimal: lag 161 is 99.3789 Hz and may be
      // printed as 99.379.
      EXPECT_NEAR(std::stod(row[2]), 16000.0 / r.contours[i].lags[j], 5e-4);
      EXPECT_EQ(std::stoi(row[3]), r.contours[i].lags[j]);
    }
  // The loops only prove that the expected rows are there; this shows that none follow them. With
  // five voiced frames both sides are 6.
  EXPECT_EQ(k, rows.size());

  ASSERT_EQ(runExportArgs({"track", "--rule", "simple", "-c", "64", "-o", dir.file("t.csv"), base}),
            0);
  const auto track = csvRows(slurp(dir.file("t.csv")));
  // Unlike the contour table, the track has a row for each frame, voiced or not, so row n belongs
  // to frame n - 1. Row 2 is frame 1 with lag 160, hence 100 Hz; row 4 is the unvoiced frame 3;
  // row 7 is frame 6 with lag 280, hence 57.143 Hz from contour 2.
  ASSERT_EQ(track.size(), 1u + r.numFrame);
  EXPECT_EQ(track[0], (std::vector<std::string>{"time_s", "f0_hz", "contour"}));
  EXPECT_EQ(track[2], (std::vector<std::string>{"0.02", "100.000", "0"}));
  EXPECT_EQ(track[4], (std::vector<std::string>{"0.04", "0.000", "-1"}));
  EXPECT_EQ(track[7], (std::vector<std::string>{"0.07", "57.143", "2"}));
}

// A header may claim any number of frames when it claims no contour: nothing is held for them
// (a dense mask plane of two billion frames could not be allocated).
TEST(ExportTables, FramesClaimedWithoutContoursCostNothing) {
  hxtest::tempDir dir;
  const std::string base = dir.file("run");
  // Two billion still fits an int, so the header is valid as it stands, and the empty mask file
  // agrees with it because no frame is voiced.
  std::ofstream(base + ".64.pitch.dat") << "0 2000000000\n";
  std::ofstream(base + ".64.mask.dat") << "";
  const harmexResult r = readHarmexResult(base, 64);
  EXPECT_EQ(r.numContour(), 0);
  EXPECT_EQ(r.numFrame, 2000000000);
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
    // Cases that leave the fifth value out run with the rule's default tolerance; the last three
    // set 0.5, the largest value the command line accepts.
    double tolerance = trackRule().harmonicTolerance;
  };
  // The harmonic cases turn on the ratio of the lags. 200 / 104 = 1.92 is close enough to 2 to
  // count as an octave, 200 / 120 = 1.67 is not close to a whole number, and 100 / 100 = 1 must
  // not count as a harmonic at all. For the strength ratio, 2 / 6 falls short of 0.5 while 3 / 6
  // just reaches it, so the limit itself passes.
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
      {"widest tolerance: not its own harmonic", {{100, 6}, {100, 6}}, 0.0, 0, 0.5},
      {"widest tolerance: equal lags never alternate", {{100, 6}, {100, 7}}, 0.0, 1, 0.5},
      {"widest tolerance still finds the octave", {{200, 6}, {110, 2}}, 0.0, 1, 0.5},
  };
  const int nChan = 8;
  for (const trackCase& c : cases) {
    SCOPED_TRACE(c.what);
    harmexResult r = hxtest::emptyResult(nChan, 1, static_cast<int>(c.voices.size()));
    for (size_t i = 0; i < c.voices.size(); ++i) {
      r.contours[i].lags[0] = c.voices[i].lag;
      // With strength 3, three units are 1 and the other five -1. A plain sum would give -2, so a
      // rule that counted the negative units would see different strengths from those in the
      // table.
      for (int ch = 0; ch < nChan; ++ch)
        r.contours[i].masks[ch] = ch < c.voices[i].strength ? 1.0f : -1.0f;
    }
    trackRule rule;
    rule.minStrengthRatio = c.minStrengthRatio;
    rule.harmonicTolerance = c.tolerance;
    const std::vector<trackPoint> t = selectTrack(r, rule);
    // One frame must give one point; the assertion also guards the access to t[0] below.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].contour, c.expected);
    // A frame without a chosen contour has contour -1 and lag 0. The conditional also keeps -1
    // from being used as an index into the voices.
    EXPECT_EQ(t[0].lag, c.expected < 0 ? 0 : c.voices[c.expected].lag);
  }
}

/// The two contours of the picture tests at 64 channels over 50 frames: contour 0 at lag 100
/// (160 Hz) over frames 5 to 30, channels 10 to 20; contour 1 at lag 50 (320 Hz, an octave
/// above) over frames 20 to 45, channels 40 to 50.
harmexResult octaveContours() {
  const int nChan = 64;
  harmexResult r = hxtest::emptyResult(nChan, 50, 2);
  for (int j = 5; j <= 30; ++j) {
    r.contours[0].lags[j] = 100;
    for (int c = 10; c <= 20; ++c) r.contours[0].masks[j * nChan + c] = 1.0f;
  }
  // The two contours overlap in frames 20 to 30, where each has 11 units at 1. Their equal
  // strength makes the track there depend on the harmonic rule and not on which contour is
  // stronger.
  for (int j = 20; j <= 45; ++j) {
    r.contours[1].lags[j] = 50;
    for (int c = 40; c <= 50; ++c) r.contours[1].masks[j * nChan + c] = 1.0f;
  }
  return r;
}

/// True where a pixel within one pixel of (x, y) has the colour.
bool colourNear(const pictureImage& img, double x, double y, std::uint32_t colour) {
  // The coordinates are truncated to a pixel and its eight neighbours are searched too, which
  // absorbs the rounding in drawing a line. There is no bounds check here, so the point should lie
  // at least one pixel inside the image.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (img.at(static_cast<int>(x) + dx, static_cast<int>(y) + dy) == colour) return true;
  return false;
}

/// The target track's band over white: equal components, well below white and above the
/// contour colours.
bool isTrackGrey(std::uint32_t p) {
  const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return r == g && g == b && r > 150 && r < 240;
}

// The picture is checked against positions worked out here from the axes' definitions: the
// mask panel's coloured blocks span the frames and channels of their units, and each F0 line
// passes through the point of its frequency on the pitch panel's logarithmic scale.
TEST(ExportPicture, MasksAndContoursLandOnTheirUnits) {
  const harmexResult r = octaveContours();
  const int nChan = r.nChan, numFrame = r.numFrame;
  // The signal only supplies a cochleagram of the right length, 50 * 160 = 8000 samples. The
  // positions checked below come from the contours and the layout, not from its content.
  const std::vector<float> noise =
      hxtest::harmonicComplex(97.0, 7000.0, 100.0, 0.0, numFrame * 160, kFs);
  const cochleagram cg = computeCochleagram(noise, nChan, kFs, numFrame);
  pictureOptions options;
  options.width = 400;  // 8 pixels per frame
  options.track = selectTrack(r, trackRule());
  const pictureImage img = renderPicture(r, cg, kFs, options);
  // The layout is built from the same result and options as the picture. With other options its
  // panels would lie elsewhere and the pixels read below would mean nothing.
  const pictureLayout layout(r, kFs, options);
  ASSERT_EQ(img.width, layout.width());
  ASSERT_EQ(img.height, layout.height());

  const double left = layout.frameLeft(0);
  const double fp = 400.0 / numFrame;
  const std::uint32_t colour0 = contourColourCode(0), colour1 = contourColourCode(1);
  // Row through channel 15 of the mask panel: contour 0's colour exactly over frames 5 to 30.
  const int top = layout.panelTop(kMaskPanel), h = layout.panelHeight(kMaskPanel);
  // Channel 0 is at the bottom of the panel, so heights are subtracted from its lower edge.
  // Channel 15 reaches from 15 to 16 channel heights above that edge, and 15.5 hits its middle.
  const int row = static_cast<int>(top + h - 15.5 * h / nChan);
  int firstX = -1, lastX = -1;
  for (int x = 0; x < img.width; ++x)
    if (img.at(x, row) == colour0) {
      if (firstX < 0) firstX = x;
      lastX = x;
    }
  // Frames 5 to 30 inclusive begin at 5 * 8 = 40 and end before 31 * 8 = 248 pixels from the left
  // edge. If the colour was not found, firstX is still -1 and the check fails.
  EXPECT_NEAR(firstX, left + 5 * fp, 1.0);
  EXPECT_NEAR(lastX + 1, left + 31 * fp, 1.0);
  // Column through frame 25: contour 0 over channels 10 to 20, contour 1 over 40 to 50, in
  // the same panel.
  const int col = static_cast<int>(left + 25.5 * fp);
  // Looks for a colour in one column and returns its first row and the row after its last. The
  // search stays inside the mask panel because the F0 lines and the legend use the same colours.
  const auto rowsOf = [&](std::uint32_t colour) {
    int first = -1, last = -1;
    for (int y = top; y < top + h; ++y)
      if (img.at(col, y) == colour) {
        if (first < 0) first = y;
        last = y;
      }
    return std::make_pair(first, last + 1);
  };
  // Rows count downwards, so the first row belongs to the highest channel. The upper edge of
  // channel 20 is 21 channel heights above the panel's bottom, and the lower edge of channel 10 is
  // 10 above it.
  EXPECT_NEAR(rowsOf(colour0).first, top + h - 21.0 * h / nChan, 1.0);
  EXPECT_NEAR(rowsOf(colour0).second, top + h - 10.0 * h / nChan, 1.0);
  EXPECT_NEAR(rowsOf(colour1).first, top + h - 51.0 * h / nChan, 1.0);
  EXPECT_NEAR(rowsOf(colour1).second, top + h - 40.0 * h / nChan, 1.0);

  // F0 lines: 160 Hz and 320 Hz, log-spaced from 50 to 450 Hz.
  const int pt = layout.panelTop(kPitchPanel), ph = layout.panelHeight(kPitchPanel);
  // log(9) is log(450 / 50), the whole range of the axis, so 50 Hz falls on the panel's bottom and
  // 450 Hz on its top. 160 Hz lies at log(3.2) / log(9), about 0.53 of the height, and 320 Hz at
  // about 0.84.
  const auto yOf = [&](double hz) { return pt + ph * (1.0 - std::log(hz / 50.0) / std::log(9.0)); };
  const auto xOf = [&](int frame) { return left + (frame + 0.5) * fp; };
  EXPECT_TRUE(colourNear(img, xOf(10), yOf(160.0), colour0));
  EXPECT_TRUE(colourNear(img, xOf(40), yOf(320.0), colour1));
  // Contour 0 ends at frame 30, so its line must not run on to frame 40.
  EXPECT_FALSE(colourNear(img, xOf(40), yOf(160.0), colour0));
  // The target track lies under contour 0 alone, and where contour 1 is voiced an octave
  // above, under contour 1 (the lower one is taken for its sub-harmonic).
  EXPECT_TRUE(isTrackGrey(img.at(static_cast<int>(xOf(10)), static_cast<int>(yOf(160.0) + 3))));
  // In frame 25 both contours have 11 units, and the tie goes to contour 0. Contour 1 then takes
  // over because 100 / 50 = 2 makes it the octave above. The sample is taken three pixels below
  // the F0 point, where the band shows beside the contour's own line.
  EXPECT_TRUE(isTrackGrey(img.at(static_cast<int>(xOf(25)), static_cast<int>(yOf(320.0) + 3))));
  // Pure white here shows that the band has left contour 0 although that contour is still voiced
  // in this frame.
  EXPECT_EQ(img.at(static_cast<int>(xOf(25)), static_cast<int>(yOf(160.0) + 3)), 0xffffffu);

  // The legend: the track first, then each contour's line sample in its colour.
  ASSERT_EQ(layout.numLegendEntries(), 3);
  // Entry 0 is the target track, so entry e belongs to contour e - 1. The last two checks place
  // the entries below the pitch panel and above the mask panel.
  for (int e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    const double mid = (layout.legendSampleLeft(e) + layout.legendSampleRight(e)) / 2.0;
    const std::uint32_t p =
        img.at(static_cast<int>(mid), static_cast<int>(layout.legendSampleY(e)));
    if (e == 0)
      EXPECT_TRUE(isTrackGrey(p)) << std::hex << p;
    else
      EXPECT_EQ(p, contourColourCode(e - 1)) << std::hex << p;
    EXPECT_GT(layout.legendEntryTop(e), pt + ph);
    EXPECT_LT(layout.legendEntryTop(e), top);
  }
}

// Many contours cost legend rows, not panels: the picture stays the height of a screen.
TEST(ExportPicture, ManyContoursKeepAScreenHeightAndDistinctColours) {
  const pictureLayout two(octaveContours(), kFs, pictureOptions());
  // None of the 40 contours is voiced. They still need their legend entries, since the legend goes
  // by the contours and not by what is drawn of them.
  const harmexResult many = hxtest::emptyResult(128, 300, 40);
  const pictureLayout forty(many, kFs, pictureOptions());
  EXPECT_LE(forty.height(), 1000);
  EXPECT_LT(forty.height() - two.height(), 100);
  EXPECT_GT(forty.legendRows(), 1);
  // Each entry must start below the one before it or to the right of it, as in reading order; two
  // entries at the same place would fail both conditions.
  for (int e = 1; e < forty.numLegendEntries(); ++e)
    EXPECT_TRUE(forty.legendEntryTop(e) > forty.legendEntryTop(e - 1) ||
                forty.legendEntryLeft(e) > forty.legendEntryLeft(e - 1))
        << "legend entries overlap at " << e;

  // Straight-line distance between two colours, with red, green and blue from 0 to 255 as the
  // axes. Black and white are about 442 apart; two colours that differ by 60 in one component
  // alone are 60 apart, which is just too close for the check below.
  const auto distance = [](std::uint32_t a, std::uint32_t b) {
    double d = 0.0;
    for (int shift : {16, 8, 0}) {
      const double x = static_cast<double>((a >> shift) & 0xff) - ((b >> shift) & 0xff);
      d += x * x;
    }
    return std::sqrt(d);
  };
  for (int i = 0; i < kContourColourCount; ++i) {
    // Within the palette the lines are solid, so the colour alone has to tell the contours apart;
    // each pair is compared once.
    EXPECT_FALSE(contourLineDashed(i));
    for (int k = 0; k < i; ++k)
      EXPECT_GT(distance(contourColourCode(i), contourColourCode(k)), 60.0) << i << " " << k;
  }
  // Beyond the palette, colours repeat with dashed lines.
  EXPECT_EQ(contourColourCode(kContourColourCount), contourColourCode(0));
  EXPECT_TRUE(contourLineDashed(kContourColourCount));
}

TEST(ExportCommandLine, WritesPngAndOneWavPerContour) {
  hxtest::tempDir dir;
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", HARMEX_SOURCE_DIR "/net");
  const std::string base = dir.file("run");
  const harmexResult r = threeContours();
  hxtest::writeResultFiles(base, r);
  // The signal is 5 samples longer than the 7 whole frames of the result. An incomplete last frame
  // must not count as a difference in length.
  hxtest::writeTextSignal(dir.file("in.txt"),
                          hxtest::harmonicComplex(150.0, 3000.0, 200.0, 0.0, 7 * 160 + 5, kFs));
  ASSERT_EQ(runExportArgs(
                {"picture", "--input", dir.file("in.txt"), "--output", dir.file("p.png"), base}),
            0);
  std::string png = slurp(dir.file("p.png"));
  // The checks below read bytes up to index 23, so a short or missing file has to stop the test
  // here.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG stores its numbers with the highest byte first. After the 8 bytes of signature, the header
  // chunk's length and type take 8 more, so the width stands at byte 16 and the height at byte 20.
  // The bytes 00 00 07 d0 give 2000. The casts keep bytes above 127 from turning negative.
  const auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  const pictureLayout layout(r, kFs, pictureOptions());
  EXPECT_EQ(be32(16), layout.width());
  EXPECT_EQ(be32(20), layout.height());
  // --contour keeps one contour in the legend.
  ASSERT_EQ(runExportArgs({"picture", "-i", dir.file("in.txt"), "-o", dir.file("p.png"),
                           "--contour", "2", "--width", "2000", base}),
            0);
  // be32 holds png by reference, so after this assignment it reads the new picture.
  png = slurp(dir.file("p.png"));
  pictureOptions one;
  one.contours = {2};
  one.width = 2000;
  EXPECT_EQ(be32(16), pictureLayout(r, kFs, one).width());
  // The two entries are the track and contour 2.
  EXPECT_EQ(pictureLayout(r, kFs, one).numLegendEntries(), 2);

  ASSERT_EQ(runExportArgs(
                {"resynth", "-i", dir.file("in.txt"), "-o", dir.file("out.wav"), "--each", base}),
            0);
  // --each adds a file per contour, its index placed before the extension. Contour 1 gets one too,
  // although it is never voiced.
  for (const char* name : {"out.wav", "out.0.wav", "out.1.wav", "out.2.wav"})
    EXPECT_EQ(slurp(dir.file(name)).substr(0, 4), "RIFF") << name;
  // There is no contour 3, and slurp gives an empty string for the missing file.
  EXPECT_TRUE(slurp(dir.file("out.3.wav")).empty());
}

// A 200-Hz voice analysed by harmex: its track is voiced near 200 Hz over the full range, and
// only within the range given with --fmin and --fmax.
TEST(ExportCommandLine, TrackFramesOutsideTheF0RangeAreUnvoiced) {
  hxtest::tempDir dir;
  // One second of signal, so the track has about 100 frames, and the bound of 60 below leaves room
  // for frames missed at the ends.
  hxtest::writeTextSignal(dir.file("voice.txt"),
                          hxtest::harmonicComplex(200.0, 4000.0, 3000.0, 1.0, kFs, kFs));
  // The cd makes the run's output files land in the temporary directory, where base expects them.
  // The quotes let the paths contain spaces.
  const std::string harmex =
      "cd '" + dir.path() + "' && '" HARMEX_BIN "' 128 voice.txt run >/dev/null 2>&1";
  ASSERT_EQ(std::system(harmex.c_str()), 0);
  const std::string base = dir.file("run");
  /// Frames voiced in the track, and of those within 5 % of 200 Hz and above 150 Hz.
  struct counts {
    int voiced = 0, near200 = 0, above150 = 0;
  };
  // Runs the track command with the given options and counts the rows of its table. The status is
  // checked with EXPECT because googletest's ASSERT macros return without a value and so cannot
  // stand in a lambda that returns counts.
  const auto trackWith = [&](std::vector<std::string> options) {
    options.insert(options.begin(), "track");
    options.push_back(base);
    std::string out;
    EXPECT_EQ(runExportArgs(options, &out), 0);
    counts n;
    const auto rows = csvRows(out);
    for (size_t k = 1; k < rows.size(); ++k) {
      const double f0 = std::stod(rows[k][1]);
      n.voiced += f0 > 0.0;
      n.near200 += std::fabs(f0 - 200.0) < 10.0;
      n.above150 += f0 > 150.0;
    }
    return n;
  };
  const counts full = trackWith({});
  EXPECT_GT(full.near200, 60);
  // The voice is at 200 Hz, so a ceiling of 150 or a floor of 250 leaves nothing. 180 to 220 keeps
  // just the frames near 200 Hz, and 57.1429 to 400 Hz, lags of 280 down to 40, keeps all that
  // were voiced without options.
  const struct {
    std::vector<std::string> options;
    int voiced;
  } ranges[] = {
      {{"--fmax", "150"}, 0},
      {{"--fmin=250"}, 0},
      {{"--table", "f0", "--fmax", "150"}, 0},
      {{"--fmin", "180", "--fmax", "220"}, full.near200},
      {{"--fmin", "57.1429", "--fmax", "400"}, full.voiced},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.options[0] + " " + r.options.back());
    const counts n = trackWith(r.options);
    EXPECT_EQ(n.voiced, r.voiced);
    if (r.options.back() == "150") {
      EXPECT_EQ(n.above150, 0);
    }
  }
  // The f0 table is harmex's track file: the selector's frames with the one voiced run grown
  // by at most a frame at each end, at the voice's F0.
  const counts f0 = trackWith({"--table", "f0"});
  EXPECT_GE(f0.voiced, full.voiced);
  EXPECT_LE(f0.voiced, full.voiced + 2);
  // The frames added at the ends of the run carry the voice's F0 as well, so all voiced frames lie
  // within 10 Hz of 200.
  EXPECT_EQ(f0.near200, f0.voiced);
}

// A 600-Hz voice analysed on the widest range: the export's F0 table is harmex's track byte for
// byte (the run's range, from its record, is the default), and --fmax still restricts it.
TEST(ExportCommandLine, TheF0TableOfAWideRangeRunIsItsTrack) {
  hxtest::tempDir dir;
  hxtest::writeTextSignal(dir.file("voice.txt"),
                          hxtest::harmonicComplex(600.0, 6000.0, 3000.0, 1.0, kFs, kFs));
  const std::string harmex = "cd '" + dir.path() +
                             "' && '" HARMEX_BIN
                             "' --fmin 50 --fmax 800 128 voice.txt run >/dev/null 2>&1";
  ASSERT_EQ(std::system(harmex.c_str()), 0);
  const std::string base = dir.file("run");
  const std::string track = slurp(base + ".128.track.csv");
  /// Rows of a table whose F0 lies above 400 Hz.
  const auto above400 = [](const std::string& table) {
    int n = 0;
    const auto rows = csvRows(table);
    for (size_t k = 1; k < rows.size(); ++k) n += std::stod(rows[k][1]) > 400.0;
    return n;
  };
  // Makes sure the track really holds frames above 400 Hz. Without them the comparison would not
  // show that the run's range was used, and the final count of 0 would prove nothing.
  ASSERT_GT(above400(track), 50);
  std::string out;
  EXPECT_EQ(runExportArgs({"track", "--table", "f0", base}, &out), 0);
  EXPECT_EQ(out, track);
  EXPECT_EQ(runExportArgs({"track", "--table", "f0", "--fmax", "400", base}, &out), 0);
  EXPECT_EQ(above400(out), 0);
}

// The learned track of a wide-range run's results is chosen with the selector's ".wide" weights,
// as harmex's own track is; a result of the default range keeps the default weights. Here
// track.wide.dat voices nothing (its threshold outweighs every candidate).
TEST(ExportCommandLine, TheLearnedTrackOfAWideRangeRunReadsTheWideWeights) {
  hxtest::tempDir dir;
  hxtest::writeTextSignal(dir.file("voice.txt"),
                          hxtest::harmonicComplex(200.0, 6000.0, 3000.0, 1.0, kFs, kFs));
  const std::string shipped = HARMEX_SOURCE_DIR "/net/track.dat";
  // One set of weights per block, for each channel count with and without the signal. All start
  // from the shipped weights and differ in the voicing threshold alone, so a silent track can be
  // put down to this file.
  std::array<trackSelectorWeights, kTrackBlocks> silent;
  for (int nChan : {128, 64})
    for (bool withSignal : {false, true}) {
      trackSelectorWeights w = readTrackWeights(shipped, nChan, withSignal);
      w.voicingThreshold = 5000.0;
      silent[trackBlockIndex(nChan, withSignal)] = w;
    }
  // The directory has to exist before the weights are written into it.
  ASSERT_EQ(std::system(("mkdir '" + dir.file("nets") + "'").c_str()), 0);
  writeTrackWeights(dir.file("nets/track.wide.dat"), silent);
  const std::string netDir = dir.file("nets");
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", netDir.c_str());
  const auto voicedRows = [](const std::string& table) {
    int n = 0;
    const auto rows = csvRows(table);
    for (size_t k = 1; k < rows.size(); ++k) n += std::stod(rows[k][1]) > 0.0;
    return n;
  };
  // The empty string runs harmex on its default range. The other one ends in a space because the
  // channel count follows it directly in the command.
  for (const char* range : {"", "--fmin 50 --fmax 800 "}) {
    SCOPED_TRACE(range);
    const std::string harmex =
        "cd '" + dir.path() + "' && '" HARMEX_BIN "' " + range + "64 voice.txt run >/dev/null 2>&1";
    ASSERT_EQ(std::system(harmex.c_str()), 0);
    const bool wide = range[0] != '\0';
    for (const char* input : {"", "voice"}) {
      std::vector<std::string> args = {"track", dir.file("run")};
      // The option goes in right behind the command name, ahead of the result's base name. Both
      // ways are tried because the weights have separate blocks for use with and without the
      // signal.
      if (input[0] != '\0') args.insert(args.begin() + 1, {"--input", dir.file("voice.txt")});
      std::string out;
      ASSERT_EQ(runExportArgs(args, &out), 0);
      if (wide) {
        EXPECT_EQ(voicedRows(out), 0) << input;
      } else {
        // The same directory is in force here, so a voiced track shows that a default-range result
        // does not pick up the silent wide weights.
        EXPECT_GT(voicedRows(out), 50) << input;
      }
    }
  }
}

// The full help lists every command and option; a command's help (--help after or before
// it) its own synopsis and options only.
TEST(ExportCommandLine, HelpForAllAndForEachCommand) {
  struct helpCase {
    std::vector<std::string> args;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The "track -h run" case names a result that does not exist: help is given before any file is
  // looked for. The texts under absent belong to other commands, or to the general help.
  const helpCase cases[] = {
      {{"--help"},
       {"Usage: harmex-export COMMAND", "contours", "track", "picture", "resynth", "--width",
        "--each", "--tolerance"},
       {}},
      {{"-h"}, {"Usage: harmex-export COMMAND", "resynth"}, {}},
      {{"picture", "--help"},
       {"Usage: harmex-export picture -i INPUT -o OUTPUT.png", "--width", "200 to 8000", "--range",
        "--contour", "--channels", "legend"},
       {"--each", "Usage: harmex-export COMMAND"}},
      {{"-h", "resynth"}, {"Usage: harmex-export resynth", "--each", "--contour"}, {"--width"}},
      {{"track", "-h", "run"},
       {"Usage: harmex-export track", "--tolerance", "--min-strength", "--rule", "--weights",
        "--input", "--fmin", "--fmax"},
       {"--width", "--each"}},
      {{"contours", "--help"},
       {"Usage: harmex-export contours", "--output"},
       {"--tolerance", "--fmax"}},
  };
  for (const helpCase& c : cases) {
    // The remainder keeps the index valid for a single argument: 1 % 1 is 0, which repeats the
    // first one, while for two or more it is 1.
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    std::string out, err;
    EXPECT_EQ(runExportArgs(c.args, &out, &err), 0);
    // Help that was asked for is regular output, so it goes to standard output with status 0 and
    // leaves standard error empty.
    EXPECT_EQ(err, "");
    for (const std::string& w : c.present) EXPECT_NE(out.find(w), std::string::npos) << w;
    for (const std::string& w : c.absent) EXPECT_EQ(out.find(w), std::string::npos) << w;
  }
  std::string version;
  EXPECT_EQ(runExportArgs({"--version"}, &version), 0);
  // rfind with position 0 only looks at the beginning, so this tests the prefix and leaves the
  // version number open.
  EXPECT_EQ(version.rfind("harmex-export ", 0), 0u) << version;
}

// Inputs are listed in the order given, one line each with the seconds, a tab and the path. A file
// that cannot be read gets "-" in place of its duration and makes the status 1, but the remaining
// files are still listed.
TEST(ExportCommandLine, DurationOfEachInputAsHarmexReadsIt) {
  hxtest::tempDir dir;
  writeWav(dir.file("a.wav"), std::vector<float>(8000, 0.0f), 8000);  // 1 s at 8000 Hz
  // A text signal carries no sampling rate and is taken at 16000 Hz, so 4000 samples last 0.250 s.
  // The WAV file is measured at its own rate: 8000 samples at 8000 Hz are 1.000 s.
  hxtest::writeTextSignal(dir.file("t.txt"), std::vector<float>(4000, 1.0f));
  std::ofstream(dir.file("bad.txt")) << "1 2 x\n";
  std::string out;
  EXPECT_EQ(runExportArgs({"duration", dir.file("a.wav"), dir.file("t.txt"), dir.file("bad.txt"),
                           dir.file("missing.wav")},
                          &out),
            1);
  EXPECT_EQ(out, "1.000\t" + dir.file("a.wav") + "\n0.250\t" + dir.file("t.txt") + "\n-\t" +
                     dir.file("bad.txt") + "\n-\t" + dir.file("missing.wav") + "\n");
}

TEST(ExportCommandLine, NamesEveryFileItWrote) {
  hxtest::tempDir dir;
  const hxtest::scopedEnv nets("HARMEX_NET_DIR", HARMEX_SOURCE_DIR "/net");
  const std::string base = dir.file("run");
  hxtest::writeResultFiles(base, threeContours());
  // 7 * 160 = 1120 samples fit the 7 frames of the result, and it is this number that appears in
  // the reader's message below.
  hxtest::writeTextSignal(dir.file("in.txt"), std::vector<float>(7 * 160, 1000.0f));
  struct writeCase {
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  // The track without -o goes to standard output and so names no file. The picture case also shows
  // that the extension may be in capitals, with the name reported as it was given.
  const writeCase cases[] = {
      {{"contours", "-o", dir.file("c.csv"), base}, {"c.csv"}},
      {{"track", base}, {}},
      {{"picture", "-i", dir.file("in.txt"), "-o", dir.file("p.PNG"), base}, {"p.PNG"}},
      {{"resynth", "-i", dir.file("in.txt"), "-o", dir.file("r.wav"), "--each", base},
       {"r.wav", "r.0.wav", "r.1.wav", "r.2.wav"}},
  };
  for (const writeCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string out, err;
    ASSERT_EQ(runExportArgs(c.args, &out, &err), 0);
    std::string expected;
    for (const std::string& f : c.files) expected += "harmex-export: wrote " + dir.file(f) + "\n";
    // The signal reader's sample count comes first where the input is read.
    const std::string processing = "processing 1120 samples...\n";
    // The line is removed only where it comes first; anywhere else it stays and the comparison
    // fails.
    if (err.rfind(processing, 0) == 0) err.erase(0, processing.size());
    EXPECT_EQ(err, expected);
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
    // A plain function pointer, so the lambdas in the table cannot capture anything; the paths
    // they work on are passed in instead.
    void (*damage)(const std::string& pitch, const std::string& mask, const std::string& input);
    std::vector<std::string> args;
    int status;
    // What the message must begin with, followed by a colon: the file at fault or, for a wrong
    // command line, the program's name.
    std::string named;
    std::string detail = std::string();  ///< a part of the message, where it matters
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
         // Cuts off the first value with its space, which leaves 63 values for 64 channels in the
         // first line.
         s.erase(0, s.find(' ') + 1);
         std::ofstream(m) << s;
       },
       {"contours", base},
       255,
       mask},
      {"fewer mask lines than voiced frames",
       [](const std::string&, const std::string& m, const std::string&) {
         const std::string s = slurp(m);
         // One line is left for five voiced frames.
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
         // The first "160" in the file is a lag of contour 0, since the header reads "3 7".
         s.replace(s.find("160"), 3, "1x0");
         std::ofstream(p) << s;
       },
       {"contours", base},
       255,
       pitch},
      {"contour count beyond int",
       [](const std::string& p, const std::string& m, const std::string&) {
         // The frame count in this header is 2^32 + 1. Cut down to 32 bits it would read as 1 and
         // fit the single lag that follows, so the mistake would pass unnoticed.
         std::ofstream(p) << "1 4294967297\n145\n";
         std::ofstream(m) << "";
       },
       {"track", base},
       255,
       pitch},
      {"frame count the file does not hold",
       [](const std::string& p, const std::string& m, const std::string&) {
         // Two contours of a billion frames are claimed and no lag follows; the run must end with
         // a message about the file and not with a failed allocation.
         std::ofstream(p) << "2 1000000000\n";
         std::ofstream(m) << "";
       },
       {"track", base},
       255,
       pitch},
      {"lag beyond int",
       [](const std::string& p, const std::string& m, const std::string&) {
         // This is 2^32 + 40, which cut down to 32 bits would look like an ordinary lag of 40.
         std::ofstream(p) << "1 1\n4294967336\n";
         std::ofstream(m) << "";
       },
       {"contours", base},
       255,
       pitch},
      {"more contour lines than the header says",
       [](const std::string& p, const std::string&, const std::string&) {
         // A fourth line of seven unvoiced lags. It needs no mask lines, so the mask file still
         // agrees and the pitch file alone is at fault.
         std::ofstream(p, std::ios::app) << "0 0 0 0 0 0 0\n";
       },
       {"contours", base},
       255,
       pitch},
      {"no result files", noDamage, {"contours", dir.file("other")}, 255, dir.file("other")},
      {"input of another length",
       [](const std::string&, const std::string&, const std::string& in) {
         // The input has 9 frames where the result has 7.
         hxtest::writeTextSignal(in, std::vector<float>(9 * 160, 1000.0f));
       },
       {"picture", "-i", input, "-o", dir.file("p.png"), base},
       255,
       input},
      {"table over its own pitch file",
       noDamage,
       {"contours", "-o", pitch, base},
       255,
       pitch,
       "is the input"},
      {"resynthesis over its own input, through a link",
       [](const std::string&, const std::string&, const std::string& in) {
         // The output path differs from the input's but leads to the same file, so comparing the
         // names would not be enough to protect the input.
         std::filesystem::create_symlink(in, in.substr(0, in.rfind('/')) + "/same.wav");
       },
       {"resynth", "-i", input, "-o", dir.file("same.wav"), base},
       255,
       dir.file("same.wav"),
       "is the input"},
      {"mask file of another run",
       [](const std::string& p, const std::string& m, const std::string&) {
         const std::string pitchText = slurp(p), maskText = slurp(m);
         // Writes both files again through an outputSet so that a record of the pair is stored
         // beside them, named after the pitch file with ".pitch.dat" replaced by ".run". The texts
         // are read beforehand because the files are about to be replaced.
         outputSet set;
         std::fputs(pitchText.c_str(), set.open(p, "w"));
         std::fputs(maskText.c_str(), set.open(m, "w"));
         set.recordAs(p.substr(0, p.size() - std::string(".pitch.dat").size()) + ".run");
         set.commit();
         std::string other = maskText;
         // Turns the first 1.0000 into 0.0000. The file keeps its length and its format, so only
         // the record can show that it no longer belongs to the pitch file.
         other[other.find("1.0000")] = '0';
         std::ofstream(m) << other;
       },
       {"contours", base},
       255,
       mask,
       "from another run than " + pitch},
      {"unknown command", noDamage, {"plot", base}, 2, "harmex-export"},
      {"picture without input",
       noDamage,
       {"picture", "-o", dir.file("p.png"), base},
       2,
       "harmex-export"},
      {"unsupported channel count",
       noDamage,
       {"contours", "-c", "100", base},
       2,
       "harmex-export",
       "64 or 128"},
      {"unknown option", noDamage, {"contours", "--colour", base}, 2, "harmex-export"},
      {"contour out of range",
       noDamage,
       {"resynth", "-i", input, "-o", dir.file("o.wav"), "--contour", "3", base},
       2,
       "harmex-export",
       "has 3 contours"},
      {"picture to another format",
       noDamage,
       {"picture", "-i", input, "-o", dir.file("p.jpg"), base},
       2,
       "harmex-export",
       "ending in .png"},
      {"picture without a name before .png",
       noDamage,
       {"picture", "-i", input, "-o", dir.file(".png"), base},
       2,
       "harmex-export",
       "ending in .png"},
      {"resynthesis to another format",
       noDamage,
       {"resynth", "-i", input, "-o", dir.file("o.mp3"), base},
       2,
       "harmex-export",
       "ending in .wav"},
      {"width out of range",
       noDamage,
       {"picture", "-i", input, "-o", dir.file("p.png"), "--width", "10", base},
       2,
       "harmex-export",
       "a whole number from 200 to 8000"},
      {"tolerance out of range",
       noDamage,
       {"track", "--tolerance", "0.7", base},
       2,
       "harmex-export",
       "a number from 0 to 0.5"},
      {"F0 ceiling above what the analysis covers",
       noDamage,
       {"track", "--fmax", "850", base},
       2,
       "harmex-export",
       "--fmax: 850 Hz is above what the analysis covers: the supported range is 50 to 800"},
      {"F0 floor not below the ceiling",
       noDamage,
       {"track", "--fmin", "200", "--fmax=150", base},
       2,
       "harmex-export",
       "--fmin: 200 Hz is not below fmax (150 Hz)"},
      {"F0 floor that is not a number",
       noDamage,
       {"track", "--fmin", "low", base},
       2,
       "harmex-export",
       "invalid value 'low' for --fmin"},
      {"level range out of range",
       noDamage,
       {"picture", "-i", input, "-o", dir.file("p.png"), "--range", "0", base},
       2,
       "harmex-export",
       "a number from 1 to 200"},
  };
  for (const problem& p : problems) {
    SCOPED_TRACE(p.what);
    // The record left by the case of another run's mask file would otherwise still apply to the
    // cases after it. Where there is none, remove fails without effect.
    std::remove(resultSetRecordName(base, 64).c_str());
    // Each case starts from intact files, because the damage done by the one before it stays on
    // disk. The damage therefore has to come after these two writes.
    hxtest::writeResultFiles(base, threeContours());
    hxtest::writeTextSignal(input, std::vector<float>(7 * 160, 1000.0f));
    p.damage(pitch, mask, input);
    std::vector<std::string> args = p.args;
    args.insert(args.begin(), "harmex-export");
    std::vector<char*> argv = argvOf(args);
    // The statement runs in a child process, and std::exit turns a returned status into the exit
    // code that is checked. The pattern is anchored at both ends and lets no line break into the
    // message, so a second line of output fails the case. An empty detail matches any message.
    EXPECT_EXIT(std::exit(runReportingErrors(
                    "harmex-export",
                    [&] { return runExport(static_cast<int>(args.size()), argv.data()); })),
                testing::ExitedWithCode(p.status),
                "^(processing [0-9]+ samples\\.\\.\\.\n)?" + escapeRegex(p.named) + ": [^\n]*" +
                    escapeRegex(p.detail) + "[^\n]*\n$");
  }
}
