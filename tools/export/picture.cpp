/*
 * Draws a harmex result with Cairo as one image: a cochleagram, a pitch panel with a legend below
 * it, and a mask panel, stacked over one time axis. pictureLayout is built first and turns frames,
 * channels, seconds and Hz into pixels; the drawing functions take their positions from it.
 * renderPicture and drawPicture both go through paintedSurface, which runs paint, and differ only
 * in whether the surface becomes an array of pixels or a PNG file. The layout and paint each call
 * shownContours with the same arguments, so legend entry e and the e-th drawn contour agree.
 * Cairo's caches are released only after the surface is destroyed.
 */
#include "picture.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/error.h"
#include "io/output_file.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"

namespace {

struct rgb {
  double r, g, b;
};

/// A qualitative palette: hues far apart, alternating in lightness, all dark enough for a
/// thin line on white; the strongest come first, since most results have few contours.
constexpr std::uint32_t kContourColours[kContourColourCount] = {
    0x1f5fd0, 0xe0301e, 0x1a9e3a, 0xf08c00, 0x8a3cc8, 0x00a6b4, 0xd6338a,
    0x7a5230, 0x6f8f00, 0x2e2e8c, 0xff6f61, 0x5fa8ff, 0x202020, 0x9c1c3c,
    0x004d40, 0xc070ff, 0x00e0a0, 0xe0d000, 0x3d6b00, 0xff9fd0};

/// Components are whole multiples of 1/255, which Cairo stores exactly.
rgb fromCode(std::uint32_t code) {
  // For example 0x1f5fd0 splits into 31, 95 and 208, each then divided by 255.
  return {((code >> 16) & 0xff) / 255.0, ((code >> 8) & 0xff) / 255.0, (code & 0xff) / 255.0};
}

/// Dark-to-bright colour scale for levels, t from 0 (quietest shown) to 1 (loudest).
rgb levelColour(double t) {
  static const rgb kStops[] = {{0.00, 0.00, 0.02}, {0.26, 0.04, 0.41}, {0.58, 0.15, 0.40},
                               {0.87, 0.32, 0.23}, {0.99, 0.65, 0.04}, {0.99, 1.00, 0.64}};
  const int last = static_cast<int>(sizeof kStops / sizeof kStops[0]) - 1;
  // The six stops are evenly spaced, so t is clamped and stretched to 0..5: its whole part picks a
  // segment and its fraction the place within it. For t = 0.5 this gives 2.5, halfway between
  // stops 2 and 3, with red 0.58 + 0.5 * 0.29 = 0.725.
  t = std::min(1.0, std::max(0.0, t)) * last;
  // Capped at last - 1 because kStops[k + 1] is read below; t = 1 then gives k = 4 and f = 1,
  // which is exactly the last stop.
  const int k = std::min(last - 1, static_cast<int>(t));
  const double f = t - k;
  return {kStops[k].r + f * (kStops[k + 1].r - kStops[k].r),
          kStops[k].g + f * (kStops[k + 1].g - kStops[k].g),
          kStops[k].b + f * (kStops[k + 1].b - kStops[k].b)};
}

constexpr double kFontSize = 12.0;
constexpr int kLeft = 72;
// Has to hold the level bar, which ends 26 pixels right of the plot, and its dB labels, which
// start at 30.
constexpr int kRight = 78;
constexpr int kTop = 34;
// Has to hold the time labels, centred 14 pixels below the mask panel, and the axis title, centred
// at 32.
constexpr int kBottom = 44;
constexpr int kCochleagramHeight = 200;
constexpr int kPitchHeight = 200;
constexpr int kMaskHeight = 200;
constexpr int kGap = 14;
constexpr int kLegendGap = 6;  ///< between the pitch panel and its legend
constexpr int kLegendRowHeight = 16;
constexpr int kLegendSample = 22;  ///< length of an entry's line sample
constexpr int kLegendDigitWidth = 8;
constexpr int kLegendPadding = 14;  ///< after an entry's label
constexpr int kTrackLegendWidth = 110;
constexpr int kMinPlotWidth = 480;
constexpr int kMaxPlotWidth = 1600;
// Used when no width is asked for. With the two limits above, the plot grows with the result from
// 160 to 533 frames and keeps a fixed width outside that range.
constexpr int kPixelsPerFrame = 3;
constexpr double kMinTickSpacing = 70.0;  ///< pixels between time labels
constexpr double kContourLineWidth = 2.0;
constexpr double kTrackLineWidth = 8.0;
constexpr double kTrackAlpha = 0.22;
const rgb kPanelBackground = {0.97, 0.97, 0.97};
const rgb kGridColour = {0.85, 0.85, 0.85};

void setColour(cairo_t* cr, const rgb& c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Writes s with its vertical middle near y: the baseline goes half the text's height below it.
// alignX is the share of the text's width that lies left of x, so 0 starts at x, 0.5 centres on it
// and 1 ends there.
void text(cairo_t* cr, double x, double y, const std::string& s, double alignX) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - alignX * e.x_advance, y + e.height / 2.0);
  cairo_show_text(cr, s.c_str());
}

std::string formatSeconds(double t) {
  char buf[32];
  // Rounding to milliseconds and %g together hide binary fractions: a tick computed as 3 * 0.1
  // prints as 0.3.
  std::snprintf(buf, sizeof buf, "%g", std::round(t * 1000.0) / 1000.0);
  return buf;
}

// Picks the smallest round step whose labels are at least kMinTickSpacing apart. There are 100
// frames per second, so at 3 pixels per frame a second is 300 pixels: 0.2 s gives 60, too tight,
// and 0.25 s gives 75 and is taken.
double timeTickStep(const pictureLayout& f) {
  static const double kSteps[] = {0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300};
  for (double s : kSteps)
    if (s * 100.0 * f.framePixels() >= kMinTickSpacing) return s;
  return 600.0;
}

/// The times of the tick marks, seconds.
std::vector<double> timeTicks(const pictureLayout& f) {
  const double step = timeTickStep(f);
  // The plot's right edge in seconds. Frame j is centred at (j + 1) / 100 s, so the plot runs from
  // 0.005 s to half a frame past the last centre; the loop keeps only ticks in that span, which
  // drops time 0.
  const double last = (f.numFrame() + 0.5) / 100.0;
  std::vector<double> ticks;
  // Multiplying k by the step, not adding it up, keeps rounding errors from accumulating; the 1e-9
  // keeps a tick that falls right on an edge.
  for (int k = 0; k * step <= last + 1e-9; ++k)
    if (k * step >= 0.005 - 1e-9) ticks.push_back(k * step);
  return ticks;
}

void fillPanel(cairo_t* cr, const pictureLayout& f, int panel, const rgb& colour) {
  setColour(cr, colour);
  cairo_rectangle(cr, kLeft, f.panelTop(panel), f.plotWidth(), f.panelHeight(panel));
  cairo_fill(cr);
}

void drawLevels(cairo_t* cr, const pictureLayout& f, const cochleagram& cg, float rangeDb) {
  // Colours are relative to the loudest unit: top gets the brightest colour, and top - rangeDb and
  // anything below it the darkest. With a range of 60 dB, a unit 30 dB below top gets t = 0.5.
  // Starting from kSilenceDb gives top a value even when there are no levels.
  float top = kSilenceDb;
  for (float v : cg.level) top = std::max(top, v);
  const double rowHeight = static_cast<double>(f.panelHeight(kCochleagramPanel)) / f.nChan();
  for (int j = 0; j < f.numFrame(); ++j)
    for (int c = 0; c < f.nChan(); ++c) {
      const float v = cg.level[static_cast<size_t>(j) * f.nChan() + c];
      setColour(cr, levelColour(1.0 - (top - v) / rangeDb));
      // The extra half pixel makes neighbouring cells overlap, so that fractional cell edges leave
      // no pale seams between them.
      cairo_rectangle(cr, f.frameLeft(j), f.rowTop(kCochleagramPanel, c), f.framePixels() + 0.5,
                      rowHeight + 0.5);
      cairo_fill(cr);
    }
}

/// A path through the frames [first, end) where lagAt(j) > 0, at their F0 in the pitch panel,
/// broken where it is 0 and where pieceAt(j) changes (the target track moving to another
/// contour).
template <typename LagAt, typename PieceAt>
void tracePitch(cairo_t* cr, const pictureLayout& f, int first, int end, int sampFreq, LagAt lagAt,
                PieceAt pieceAt) {
  // True while the previous frame was voiced and on the path. It is tested before pieceAt(j - 1),
  // so that call is never made for a frame before first or for an unvoiced one.
  bool drawing = false;
  for (int j = first; j < end; ++j) {
    const int lag = lagAt(j);
    if (lag <= 0) {
      drawing = false;
      continue;
    }
    const double px = f.x(frameCentreSeconds(j));
    // The lag is in samples, so at 16000 Hz a lag of 80 is 200 Hz.
    const double py = f.yOfPitch(static_cast<double>(sampFreq) / lag);
    if (drawing && pieceAt(j) == pieceAt(j - 1)) {
      cairo_line_to(cr, px, py);
    } else {
      cairo_move_to(cr, px, py);
      cairo_line_to(cr, px + 0.01, py);  // a lone voiced frame still shows as a dot
    }
    drawing = true;
  }
}

void setContourLine(cairo_t* cr, int i) {
  static const double kDashes[] = {6.0, 4.0};
  // A dash count of 0 switches dashing off, so a solid contour drawn after a dashed one does not
  // inherit its pattern.
  cairo_set_dash(cr, kDashes, contourLineDashed(i) ? 2 : 0, 0.0);
  cairo_set_line_width(cr, kContourLineWidth);
  setColour(cr, fromCode(contourColourCode(i)));
}

void setTrackLine(cairo_t* cr) {
  cairo_set_dash(cr, nullptr, 0, 0.0);
  cairo_set_line_width(cr, kTrackLineWidth);
  cairo_set_source_rgba(cr, 0, 0, 0, kTrackAlpha);
}

void drawPitchPanel(cairo_t* cr, const pictureLayout& f, const harmexResult& r,
                    const std::vector<int>& shown, const std::vector<trackPoint>& track,
                    int sampFreq) {
  fillPanel(cr, f, kPitchPanel, {1, 1, 1});
  // The clip, the round caps and the dash pattern set below last until the matching restore.
  // Without it, the axes drawn later would be clipped away and could come out dashed.
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, f.panelTop(kPitchPanel), f.plotWidth(), f.panelHeight(kPitchPanel));
  // yOfPitch does not limit its result, so an F0 outside the panel's range would otherwise be
  // drawn over the neighbouring panels.
  cairo_clip(cr);
  setColour(cr, kGridColour);
  cairo_set_line_width(cr, 1.0);
  for (int hz : {60, 80, 100, 150, 200, 300, 400}) {
    // A line one pixel wide is sharp only when centred on a pixel, hence the half. These
    // frequencies are the ones drawPitchAxis labels; change both lists together.
    const double y = std::round(f.yOfPitch(hz)) + 0.5;
    cairo_move_to(cr, kLeft, y);
    cairo_line_to(cr, kLeft + f.plotWidth(), y);
  }
  for (double t : timeTicks(f)) {
    const double x = std::round(f.x(t)) + 0.5;
    cairo_move_to(cr, x, f.panelTop(kPitchPanel));
    cairo_line_to(cr, x, f.panelTop(kPitchPanel) + f.panelHeight(kPitchPanel));
  }
  cairo_stroke(cr);
  // Round caps turn the 0.01 pixel segment of a lone voiced frame into a visible dot as wide as
  // the line.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The track is drawn only if it has one point for each frame, so an empty track is simply left
  // out and track[j] stays in range. It comes before the contours, which makes it a broad grey
  // band beneath them.
  if (static_cast<int>(track.size()) == r.numFrame) {
    tracePitch(
        cr, f, 0, r.numFrame, sampFreq, [&](int j) { return track[j].lag; },
        [&](int j) { return track[j].contour; });
    // tracePitch only builds the path; Cairo applies width, dash and colour when stroking, so the
    // style may be set afterwards.
    setTrackLine(cr);
    cairo_stroke(cr);
  }
  for (int i : shown) {
    const resultContour& k = r.contours[i];
    // A contour is a single piece, hence the constant: its line breaks only at unvoiced frames.
    // Frames past the end of the result are cut off.
    tracePitch(
        cr, f, k.first, std::min(k.end(), r.numFrame), sampFreq, [&](int j) { return k.lagAt(j); },
        [](int) { return 0; });
    setContourLine(cr, i);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void drawLegend(cairo_t* cr, const pictureLayout& f, const std::vector<int>& shown) {
  cairo_save(cr);
  // Round caps would lengthen the 8 pixel wide track sample by 4 pixels at each end, up to where
  // its label starts.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int e = 0; e < f.numLegendEntries(); ++e) {
    const double y = f.legendSampleY(e);
    cairo_move_to(cr, f.legendSampleLeft(e), y);
    cairo_line_to(cr, f.legendSampleRight(e), y);
    if (e == 0)
      setTrackLine(cr);
    else
      setContourLine(cr, shown[e - 1]);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, f.legendSampleRight(e) + 4, y,
         e == 0 ? std::string("target track") : std::to_string(shown[e - 1]), 0.0);
  }
  cairo_restore(cr);
}

/// Every shown contour's units in its colour, the mask value as opacity; later contours are
/// drawn over earlier ones where they share a unit.
void drawMasks(cairo_t* cr, const pictureLayout& f, const harmexResult& r,
               const std::vector<int>& shown) {
  fillPanel(cr, f, kMaskPanel, kPanelBackground);
  const double rowHeight = static_cast<double>(f.panelHeight(kMaskPanel)) / r.nChan;
  for (int i : shown) {
    const rgb colour = fromCode(contourColourCode(i));
    const resultContour& k = r.contours[i];
    for (int j = k.first; j < std::min(k.end(), r.numFrame); ++j) {
      // Unvoiced frames of a contour show no mask, just as they leave a gap in its pitch line.
      if (k.lagAt(j) <= 0) continue;
      const float* mask = k.maskAt(j, r.nChan);
      for (int c = 0; c < r.nChan; ++c) {
        // Opacity is held to at most 1, and units with no mask are skipped, so they leave the
        // background or an earlier contour visible.
        const float v = std::min(1.0f, mask[c]);
        if (v <= 0.0f) continue;
        setColour(cr, colour, v);
        cairo_rectangle(cr, f.frameLeft(j), f.rowTop(kMaskPanel, c), f.framePixels() + 0.5,
                        rowHeight + 0.5);
        cairo_fill(cr);
      }
    }
  }
}

void tick(cairo_t* cr, double y, const std::string& label) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  cairo_move_to(cr, kLeft - 5, y);
  cairo_line_to(cr, kLeft, y);
  cairo_stroke(cr);
  text(cr, kLeft - 8, y, label, 1.0);
}

void drawFrequencyAxis(cairo_t* cr, const pictureLayout& f, int p,
                       const std::vector<int>& ticksHz) {
  for (int hz : ticksHz) {
    const double ch = f.channelOf(hz);
    // Channel c fills its row from c - 0.5 to c + 0.5, so this keeps just the ticks that fall
    // inside the panel. With 128 channels that is -0.5 to 127.5; frequencies beyond the
    // filterbank's range get no tick.
    if (ch < -0.5 || ch > f.nChan() - 0.5) continue;
    tick(cr, std::round(f.y(p, ch)) + 0.5, std::to_string(hz));
  }
}

void drawPitchAxis(cairo_t* cr, const pictureLayout& f) {
  for (int hz : {60, 80, 100, 150, 200, 300, 400})
    tick(cr, std::round(f.yOfPitch(hz)) + 0.5, std::to_string(hz));
}

void drawTimeAxis(cairo_t* cr, const pictureLayout& f) {
  const int bottom = f.height() - kBottom;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  for (double t : timeTicks(f)) {
    const double x = std::round(f.x(t)) + 0.5;
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, bottom + 5);
    cairo_stroke(cr);
    text(cr, x, bottom + 14, formatSeconds(t), 0.5);
  }
  text(cr, kLeft + f.plotWidth() / 2.0, bottom + 32, "time (s)", 0.5);
}

void drawLevelBar(cairo_t* cr, const pictureLayout& f, float rangeDb) {
  const int x = kLeft + f.plotWidth() + 14;
  const int barWidth = 12;
  const int top = f.panelTop(kCochleagramPanel);
  const int h = f.panelHeight(kCochleagramPanel);
  for (int k = 0; k < h; ++k) {
    // Uses the same scale as drawLevels, loudest at the top. Dividing by h - 1 lets the last row
    // reach exactly 0, the darkest colour.
    setColour(cr, levelColour(1.0 - static_cast<double>(k) / (h - 1)));
    cairo_rectangle(cr, x, top + k, barWidth, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The small tolerance keeps the last label when rangeDb is a float just under a multiple of 20.
  // With a range of 60, the labels are 0 dB, -20, -40 and -60.
  for (int db = 0; db <= rangeDb + 1e-3; db += 20) {
    const double y = top + (h - 1) * db / rangeDb;
    text(cr, x + barWidth + 4, y, db == 0 ? "0 dB" : "-" + std::to_string(db), 0.0);
  }
}

void verticalLabel(cairo_t* cr, const pictureLayout& f, int panel, const char* label) {
  cairo_save(cr);
  // The origin moves to the panel's middle first, so the quarter turn happens about that point and
  // the text reads upwards, centred on the panel.
  cairo_translate(cr, 16, f.panelTop(panel) + f.panelHeight(panel) / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, label, 0.5);
  cairo_restore(cr);
}

void drawLabels(cairo_t* cr, const pictureLayout& f, const std::string& title) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, kLeft, kTop / 2.0, title, 0.0);
  verticalLabel(cr, f, kCochleagramPanel, "frequency (Hz)");
  verticalLabel(cr, f, kPitchPanel, "F0 (Hz)");
  verticalLabel(cr, f, kMaskPanel, "masks: frequency (Hz)");
  cairo_set_line_width(cr, 1.0);
  for (int p = 0; p < kNumPanels; ++p) {
    // The outline is centred half a pixel outside the panel, so it covers the half pixel by which
    // the outermost cells of drawLevels and drawMasks spill over. It must therefore be drawn after
    // them.
    cairo_rectangle(cr, kLeft - 0.5, f.panelTop(p) - 0.5, f.plotWidth() + 1, f.panelHeight(p) + 1);
    cairo_stroke(cr);
  }
}

}  // namespace

// An explicit choice is returned in the order given, which is also the drawing and legend order;
// an empty one means every contour. The values index result.contours directly, so each must be
// from 0 to numContour() - 1.
std::vector<int> shownContours(const harmexResult& result, const pictureOptions& options) {
  if (!options.contours.empty()) return options.contours;
  std::vector<int> all;
  for (int i = 0; i < result.numContour(); ++i) all.push_back(i);
  return all;
}

// Members are initialised in the order the class declares them, not the order written here. bank_
// must be declared before lowErb_, and both before erbStep_, since each is computed from the
// earlier ones. Without a requested width, 100 frames give a plot of 480 pixels, 400 give 1200 and
// 1000 give 1600. erbStep_ is the ERB-rate distance between neighbouring channels, or 0 when there
// is only one.
pictureLayout::pictureLayout(const harmexResult& result, int sampFreq,
                             const pictureOptions& options)
    : bank_(gammaTonePara{kLowCF, kHighCF, result.nChan, sampFreq}),
      plotWidth_(options.width > 0
                     ? options.width
                     : std::min(kMaxPlotWidth,
                                std::max(kMinPlotWidth, result.numFrame * kPixelsPerFrame))),
      numFrame_(result.numFrame),
      nChan_(result.nChan),
      lowErb_(bank_.HzToERBRate(kLowCF)),
      erbStep_(result.nChan > 1
                   ? (bank_.HzToERBRate(kHighCF) - lowErb_) / static_cast<float>(result.nChan - 1)
                   : 0.0f),
      legendShown_(shownContours(result, options)) {
  // Needs plotWidth_ and legendShown_, and must run before anything asks for the mask panel's top
  // or the height, which both depend on the number of legend rows.
  placeLegend();
}

int pictureLayout::legendEntryWidth(int entry) const {
  if (entry == 0) return kTrackLegendWidth;
  const int digits = static_cast<int>(std::to_string(legendShown_[entry - 1]).size());
  // The label starts a few pixels after the sample, and digits are counted at a fixed width, so
  // the layout needs no Cairo context. A two-digit contour takes 22 + 6 + 16 + 14 = 58 pixels.
  return kLegendSample + 6 + digits * kLegendDigitWidth + kLegendPadding;
}

void pictureLayout::placeLegend() {
  int row = 0;
  double left = kLeft;
  for (int e = 0; e < numLegendEntries(); ++e) {
    const int w = legendEntryWidth(e);
    // An entry that would cross the plot's right edge starts a new row, unless it is already the
    // first in its row; that exception avoids empty rows when an entry is wider than the plot. At
    // 480 pixels, the track entry (110) and contours 0 to 6 (50 each) reach 460, so contour 7
    // wraps.
    if (left > kLeft && left + w > kLeft + plotWidth_) {
      ++row;
      left = kLeft;
    }
    legendRow_.push_back(row);
    legendLeft_.push_back(left);
    left += w;
  }
}

int pictureLayout::legendRows() const { return legendRow_.empty() ? 0 : legendRow_.back() + 1; }

double pictureLayout::legendEntryLeft(int e) const { return legendLeft_[e]; }

double pictureLayout::legendEntryTop(int e) const {
  return panelTop(kPitchPanel) + panelHeight(kPitchPanel) + kLegendGap +
         legendRow_[e] * kLegendRowHeight;
}

double pictureLayout::legendSampleRight(int e) const { return legendSampleLeft(e) + kLegendSample; }

double pictureLayout::legendSampleY(int e) const {
  return legendEntryTop(e) + kLegendRowHeight / 2.0;
}

int pictureLayout::width() const { return kLeft + plotWidth_ + kRight; }

int pictureLayout::height() const {
  return panelTop(kMaskPanel) + panelHeight(kMaskPanel) + kBottom;
}

int pictureLayout::panelTop(int p) const {
  const int pitchTop = kTop + kCochleagramHeight + kGap;
  if (p == kCochleagramPanel) return kTop;
  if (p == kPitchPanel) return pitchTop;
  // The legend sits between the pitch and mask panels, so each of its rows pushes the mask panel
  // down. With one row the top is 248 + 200 + 6 + 16 + 14 = 484.
  return pitchTop + kPitchHeight + kLegendGap + legendRows() * kLegendRowHeight + kGap;
}

int pictureLayout::panelHeight(int p) const {
  return p == kCochleagramPanel ? kCochleagramHeight
         : p == kPitchPanel     ? kPitchHeight
                                : kMaskHeight;
}

double pictureLayout::framePixels() const {
  // The lower limit of 1 avoids a division by zero for a result without frames.
  return static_cast<double>(plotWidth_) / std::max(1, numFrame_);
}

double pictureLayout::x(double seconds) const {
  // Inverse of the frame timing: 0.01 s lands in the middle of frame 0, half a frame right of the
  // plot's left edge.
  return kLeft + (seconds * 100.0 - 0.5) * framePixels();
}

double pictureLayout::frameLeft(int j) const { return kLeft + j * framePixels(); }

double pictureLayout::channelOf(double hz) const {
  // With a single channel there is no spacing to divide by, so every frequency maps to channel 0.
  if (erbStep_ <= 0.0f) return 0.0;
  return (bank_.HzToERBRate(static_cast<float>(hz)) - lowErb_) / erbStep_;
}

double pictureLayout::y(int p, double channel) const {
  const double rowHeight = static_cast<double>(panelHeight(p)) / nChan_;
  // Channel 0 is the bottom row, and the half puts a whole channel number at the middle of its
  // row, half a row below rowTop.
  return panelTop(p) + panelHeight(p) - (channel + 0.5) * rowHeight;
}

double pictureLayout::rowTop(int p, int c) const {
  return panelTop(p) + panelHeight(p) - (c + 1) * static_cast<double>(panelHeight(p)) / nChan_;
}

double pictureLayout::yOfPitch(double hz) const {
  // A logarithmic scale, on which an octave has the same height everywhere: t is 0 at
  // kPitchPanelLowHz, the bottom, and 1 at kPitchPanelHighHz, the top. hz must be positive.
  const double t = std::log(hz / kPitchPanelLowHz) / std::log(kPitchPanelHighHz / kPitchPanelLowHz);
  return panelTop(kPitchPanel) + panelHeight(kPitchPanel) * (1.0 - t);
}

// Colours repeat after kContourColourCount contours; contourLineDashed then tells a repeat from
// the first use of its colour.
std::uint32_t contourColourCode(int i) { return kContourColours[i % kContourColourCount]; }

bool contourLineDashed(int i) { return i >= kContourColourCount; }

namespace {

void paint(cairo_t* cr, const pictureLayout& f, const harmexResult& result, const cochleagram& cg,
           int sampFreq, const pictureOptions& options) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  const std::vector<int> shown = shownContours(result, options);
  drawLevels(cr, f, cg, options.rangeDb);
  drawFrequencyAxis(cr, f, kCochleagramPanel, {100, 200, 500, 1000, 2000, 4000, 8000});
  drawPitchPanel(cr, f, result, shown, options.track, sampFreq);
  drawPitchAxis(cr, f);
  drawLegend(cr, f, shown);
  drawMasks(cr, f, result, shown);
  drawFrequencyAxis(cr, f, kMaskPanel, {100, 200, 500, 1000, 2000, 4000, 8000});
  drawTimeAxis(cr, f);
  drawLevelBar(cr, f, options.rangeDb);
  drawLabels(cr, f, options.title);
}

/// Cairo keeps the fonts it has looked up, and fontconfig its configuration, for the rest of
/// the process. Once no Cairo object is left both are released, so that a picture leaves
/// nothing allocated behind (fontconfig initialises itself again when next needed).
void releaseCairoCaches() {
  // Cairo's font caches refer to fontconfig objects, so they have to go before fontconfig itself
  // is shut down.
  cairo_debug_reset_static_data();
  FcFini();
}

/// A Cairo surface holding the painted picture; the caller destroys it.
cairo_surface_t* paintedSurface(const harmexResult& result, const cochleagram& cg, int sampFreq,
                                const pictureOptions& options) {
  const pictureLayout f(result, sampFreq, options);
  // On failure Cairo returns a surface in an error state, not a null pointer, and drawing on it
  // does nothing; drawPicture learns of it from the status of the PNG write.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.width(), f.height());
  cairo_t* cr = cairo_create(surface);
  paint(cr, f, result, cg, sampFreq, options);
  cairo_destroy(cr);
  // Finishes pending drawing, which Cairo requires before the pixels are read directly, as
  // renderPicture does.
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace

pictureImage renderPicture(const harmexResult& result, const cochleagram& cg, int sampFreq,
                           const pictureOptions& options) {
  cairo_surface_t* surface = paintedSurface(result, cg, sampFreq, options);
  pictureImage image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int yy = 0; yy < image.height; ++yy) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(yy) * stride);
    // An RGB24 pixel is a 32-bit word whose upper 8 bits are unused; masking them makes pixels
    // comparable with the codes of contourColourCode.
    for (int xx = 0; xx < image.width; ++xx) image.pixels.push_back(row[xx] & 0xffffffu);
  }
  cairo_surface_destroy(surface);
  releaseCairoCaches();
  return image;
}

void drawPicture(const std::string& pngName, const harmexResult& result, const cochleagram& cg,
                 int sampFreq, const pictureOptions& options) {
  cairo_surface_t* surface = paintedSurface(result, cg, sampFreq, options);
  outputFile out(pngName, "wb");
  // Cairo hands over the PNG in pieces through this callback. It captures nothing, so it converts
  // to the plain function pointer Cairo expects, and the stream arrives as f. A short write
  // returns an error, which ends the export and comes back as status.
  const auto write = [](void* f, const unsigned char* data, unsigned int length) {
    const bool wrote = std::fwrite(data, 1, length, static_cast<std::FILE*>(f)) == length;
    return wrote ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  };
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, write, out.stream());
  // Freed before the status is examined, so that leaving through the error branch leaks neither
  // the surface nor the caches.
  cairo_surface_destroy(surface);
  releaseCairoCaches();
  if (status != CAIRO_STATUS_SUCCESS) {
    out.finish();  // a failed write of the stream (a full disk) says why
    failOn(pngName, std::string("cannot write PNG file: ") + cairo_status_to_string(status));
  }
  out.close();
}
