#include "picture.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "export-error.h"
#include "periphery/gammaTone.h"
#include "programs/settings.h"
#include "tables.h"

namespace {

struct rgb {
  double r, g, b;
};

/// Distinct colours that stay visible on the dark cochleagram and mask panels, 0xRRGGBB.
constexpr std::uint32_t kContourColours[] = {0x4dd9ff, 0x73ff66, 0xff73d9, 0xffffff,
                                             0xa699ff, 0xff9933, 0x33e6b3, 0xf2f259};

/// Components are whole multiples of 1/255, which Cairo stores exactly.
rgb fromCode(std::uint32_t code) {
  return {((code >> 16) & 0xff) / 255.0, ((code >> 8) & 0xff) / 255.0, (code & 0xff) / 255.0};
}

/// Dark-to-bright colour scale for levels, t from 0 (quietest shown) to 1 (loudest).
rgb levelColour(double t) {
  static const rgb kStops[] = {{0.00, 0.00, 0.02}, {0.26, 0.04, 0.41}, {0.58, 0.15, 0.40},
                               {0.87, 0.32, 0.23}, {0.99, 0.65, 0.04}, {0.99, 1.00, 0.64}};
  const int last = static_cast<int>(sizeof kStops / sizeof kStops[0]) - 1;
  t = std::min(1.0, std::max(0.0, t)) * last;
  const int k = std::min(last - 1, static_cast<int>(t));
  const double f = t - k;
  return {kStops[k].r + f * (kStops[k + 1].r - kStops[k].r),
          kStops[k].g + f * (kStops[k + 1].g - kStops[k].g),
          kStops[k].b + f * (kStops[k + 1].b - kStops[k].b)};
}

constexpr double kFontSize = 12.0;
constexpr int kLeft = 72;
constexpr int kRight = 78;
constexpr int kTop = 34;
constexpr int kBottom = 44;
constexpr int kCochleagramHeight = 256;
constexpr int kMaskHeight = 96;
constexpr int kGap = 14;
constexpr int kMinPlotWidth = 480;
constexpr int kMaxPlotWidth = 1600;
constexpr int kPixelsPerFrame = 3;
constexpr double kMinTickSpacing = 70.0;  ///< pixels between time labels

void setColour(cairo_t* cr, const rgb& c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void text(cairo_t* cr, double x, double y, const std::string& s, double alignX) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - alignX * e.x_advance, y + e.height / 2.0);
  cairo_show_text(cr, s.c_str());
}

std::string formatSeconds(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", std::round(t * 1000.0) / 1000.0);
  return buf;
}

double timeTickStep(const pictureLayout& f) {
  static const double kSteps[] = {0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300};
  for (double s : kSteps)
    if (s * 100.0 * f.framePixels() >= kMinTickSpacing) return s;
  return 600.0;
}

void drawLevels(cairo_t* cr, const pictureLayout& f, const cochleagram& cg, float rangeDb) {
  float top = kSilenceDb;
  for (float v : cg.level) top = std::max(top, v);
  for (int j = 0; j < f.numFrame(); ++j)
    for (int c = 0; c < f.nChan(); ++c) {
      const float v = cg.level[static_cast<size_t>(j) * f.nChan() + c];
      setColour(cr, levelColour(1.0 - (top - v) / rangeDb));
      cairo_rectangle(cr, f.frameLeft(j), f.rowTop(0, c), f.framePixels() + 0.5,
                      static_cast<double>(f.panelHeight(0)) / f.nChan() + 0.5);
      cairo_fill(cr);
    }
}

/// The contour's F0 as a line through its voiced frames, broken where it is unvoiced.
void tracePitch(cairo_t* cr, const pictureLayout& f, const harmexResult& r, int i, int panel,
                int sampFreq) {
  bool drawing = false;
  for (int j = 0; j < r.numFrame; ++j) {
    const int lag = r.pitch[i][j];
    if (lag <= 0) {
      drawing = false;
      continue;
    }
    const double px = f.x(frameCentreSeconds(j));
    const double py = f.y(panel, f.channelOf(static_cast<double>(sampFreq) / lag));
    if (drawing) {
      cairo_line_to(cr, px, py);
    } else {
      cairo_move_to(cr, px, py);
      cairo_line_to(cr, px + 0.01, py);  // a lone voiced frame still shows as a dot
    }
    drawing = true;
  }
}

void drawContours(cairo_t* cr, const pictureLayout& f, const harmexResult& r,
                  const std::vector<int>& shown, int sampFreq) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (int i : shown) {
    tracePitch(cr, f, r, i, 0, sampFreq);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 4.5);
    cairo_stroke_preserve(cr);
    setColour(cr, fromCode(contourColourCode(i)));
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
  }
}

/// Contour i's mask in panel p.
void drawMask(cairo_t* cr, const pictureLayout& f, const harmexResult& r, int i, int p,
              int sampFreq) {
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
  cairo_rectangle(cr, kLeft, f.panelTop(p), f.plotWidth(), f.panelHeight(p));
  cairo_fill(cr);
  const rgb colour = fromCode(contourColourCode(i));
  for (int j = 0; j < r.numFrame; ++j) {
    if (r.pitch[i][j] <= 0) continue;
    for (int c = 0; c < r.nChan; ++c) {
      const float v = std::min(1.0f, r.mask(i, j, c));
      if (v <= 0.0f) continue;
      setColour(cr, colour, v);
      cairo_rectangle(cr, f.frameLeft(j), f.rowTop(p, c), f.framePixels() + 0.5,
                      static_cast<double>(f.panelHeight(p)) / r.nChan + 0.5);
      cairo_fill(cr);
    }
  }
  tracePitch(cr, f, r, i, p, sampFreq);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
  cairo_set_line_width(cr, 3.0);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  const std::string label = "mask of contour " + std::to_string(i);
  cairo_text_extents_t e;
  cairo_text_extents(cr, label.c_str(), &e);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.75);
  cairo_rectangle(cr, kLeft + 1, f.panelTop(p) + 1, e.x_advance + 10, kFontSize + 6);
  cairo_fill(cr);
  setColour(cr, colour);
  text(cr, kLeft + 6, f.panelTop(p) + 4 + kFontSize / 2.0, label, 0.0);
}

void drawFrequencyAxis(cairo_t* cr, const pictureLayout& f, int p,
                       const std::vector<int>& ticksHz) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  for (int hz : ticksHz) {
    const double ch = f.channelOf(hz);
    if (ch < -0.5 || ch > f.nChan() - 0.5) continue;
    const double y = std::round(f.y(p, ch)) + 0.5;
    cairo_move_to(cr, kLeft - 5, y);
    cairo_line_to(cr, kLeft, y);
    cairo_stroke(cr);
    text(cr, kLeft - 8, y, std::to_string(hz), 1.0);
  }
}

void drawTimeAxis(cairo_t* cr, const pictureLayout& f) {
  const double step = timeTickStep(f);
  const double last = (f.numFrame() + 0.5) / 100.0;
  const int bottom = f.height() - kBottom;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  for (int k = 0; k * step <= last + 1e-9; ++k) {
    const double t = k * step;
    if (t < 0.005 - 1e-9) continue;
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
  for (int k = 0; k < kCochleagramHeight; ++k) {
    setColour(cr, levelColour(1.0 - static_cast<double>(k) / (kCochleagramHeight - 1)));
    cairo_rectangle(cr, x, kTop + k, barWidth, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int db = 0; db <= rangeDb + 1e-3; db += 20) {
    const double y = kTop + (kCochleagramHeight - 1) * db / rangeDb;
    text(cr, x + barWidth + 4, y, db == 0 ? "0 dB" : "-" + std::to_string(db), 0.0);
  }
}

void drawLabels(cairo_t* cr, const pictureLayout& f, const std::string& title) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, kLeft, kTop / 2.0, title, 0.0);
  cairo_save(cr);
  cairo_translate(cr, 16, kTop + kCochleagramHeight / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, "frequency (Hz)", 0.5);
  cairo_restore(cr);
  cairo_set_line_width(cr, 1.0);
  for (int p = 0; p < f.numPanels(); ++p) {
    cairo_rectangle(cr, kLeft - 0.5, f.panelTop(p) - 0.5, f.plotWidth() + 1, f.panelHeight(p) + 1);
    cairo_stroke(cr);
  }
}

}  // namespace

std::vector<int> shownContours(const harmexResult& result, const pictureOptions& options) {
  if (!options.contours.empty()) return options.contours;
  std::vector<int> all;
  for (int i = 0; i < result.numContour(); ++i) all.push_back(i);
  return all;
}

pictureLayout::pictureLayout(const harmexResult& result, int sampFreq,
                             const pictureOptions& options)
    : bank_(gammaTonePara{kLowCF, kHighCF, result.nChan, sampFreq}),
      plotWidth_(options.width > 0
                     ? options.width
                     : std::min(kMaxPlotWidth,
                                std::max(kMinPlotWidth, result.numFrame * kPixelsPerFrame))),
      numPanels_(1 + static_cast<int>(shownContours(result, options).size())),
      numFrame_(result.numFrame),
      nChan_(result.nChan),
      lowErb_(bank_.HzToERBRate(kLowCF)),
      erbStep_(result.nChan > 1
                   ? (bank_.HzToERBRate(kHighCF) - lowErb_) / static_cast<float>(result.nChan - 1)
                   : 0.0f) {}

int pictureLayout::width() const { return kLeft + plotWidth_ + kRight; }

int pictureLayout::height() const {
  return kTop + kCochleagramHeight + (numPanels_ - 1) * (kGap + kMaskHeight) + kBottom;
}

int pictureLayout::panelTop(int p) const {
  return p == 0 ? kTop : kTop + kCochleagramHeight + kGap + (p - 1) * (kMaskHeight + kGap);
}

int pictureLayout::panelHeight(int p) const { return p == 0 ? kCochleagramHeight : kMaskHeight; }

double pictureLayout::framePixels() const {
  return static_cast<double>(plotWidth_) / std::max(1, numFrame_);
}

double pictureLayout::x(double seconds) const {
  return kLeft + (seconds * 100.0 - 0.5) * framePixels();
}

double pictureLayout::frameLeft(int j) const { return kLeft + j * framePixels(); }

double pictureLayout::channelOf(double hz) const {
  if (erbStep_ <= 0.0f) return 0.0;
  return (bank_.HzToERBRate(static_cast<float>(hz)) - lowErb_) / erbStep_;
}

double pictureLayout::y(int p, double channel) const {
  const double rowHeight = static_cast<double>(panelHeight(p)) / nChan_;
  return panelTop(p) + panelHeight(p) - (channel + 0.5) * rowHeight;
}

double pictureLayout::rowTop(int p, int c) const {
  return panelTop(p) + panelHeight(p) - (c + 1) * static_cast<double>(panelHeight(p)) / nChan_;
}

std::uint32_t contourColourCode(int i) {
  const int n = static_cast<int>(sizeof kContourColours / sizeof kContourColours[0]);
  return kContourColours[i % n];
}

namespace {

void paint(cairo_t* cr, const pictureLayout& f, const harmexResult& result, const cochleagram& cg,
           int sampFreq, const pictureOptions& options) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  drawLevels(cr, f, cg, options.rangeDb);
  const std::vector<int> shown = shownContours(result, options);
  drawContours(cr, f, result, shown, sampFreq);
  drawFrequencyAxis(cr, f, 0, {100, 200, 500, 1000, 2000, 4000, 8000});
  for (size_t k = 0; k < shown.size(); ++k) {
    const int panel = static_cast<int>(k) + 1;
    drawMask(cr, f, result, shown[k], panel, sampFreq);
    drawFrequencyAxis(cr, f, panel, {100, 500, 2000, 8000});
  }
  drawTimeAxis(cr, f);
  drawLevelBar(cr, f, options.rangeDb);
  drawLabels(cr, f, options.title);
}

/// Cairo keeps the fonts it has looked up, and fontconfig its configuration, for the rest of
/// the process. Once no Cairo object is left both are released, so that a picture leaves
/// nothing allocated behind (fontconfig initialises itself again when next needed).
void releaseCairoCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

/// A Cairo surface holding the painted picture; the caller destroys it.
cairo_surface_t* paintedSurface(const harmexResult& result, const cochleagram& cg, int sampFreq,
                                const pictureOptions& options) {
  const pictureLayout f(result, sampFreq, options);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.width(), f.height());
  cairo_t* cr = cairo_create(surface);
  paint(cr, f, result, cg, sampFreq, options);
  cairo_destroy(cr);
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
    for (int xx = 0; xx < image.width; ++xx) image.pixels.push_back(row[xx] & 0xffffffu);
  }
  cairo_surface_destroy(surface);
  releaseCairoCaches();
  return image;
}

void drawPicture(const std::string& pngName, const harmexResult& result, const cochleagram& cg,
                 int sampFreq, const pictureOptions& options) {
  cairo_surface_t* surface = paintedSurface(result, cg, sampFreq, options);
  const cairo_status_t status = cairo_surface_write_to_png(surface, pngName.c_str());
  cairo_surface_destroy(surface);
  releaseCairoCaches();
  if (status != CAIRO_STATUS_SUCCESS)
    failExport(pngName, std::string("cannot write PNG file: ") + cairo_status_to_string(status));
}
