// Picture of a harmex result, drawn with Cairo into a PNG. Three panels share one time axis
// in seconds (frame j centred on (j + 1) * 0.01 s), from the top:
//   the cochleagram of the input, frequency on the filterbank's ERB-rate scale;
//   the F0 of every contour and the target track, F0 on a logarithmic Hz scale, with a legend
//     of contour numbers below it;
//   the masks of all contours, each contour's units in its colour, on the cochleagram's scale.
// The height does not grow with the number of contours (only the legend gains rows), so the
// picture fits a screen.
#ifndef HARMEX_TOOLS_EXPORT_PICTURE_H
#define HARMEX_TOOLS_EXPORT_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "io/result_files.h"
#include "io/result_tables.h"
#include "periphery/cochleagram.h"
#include "periphery/gamma_tone.h"

/// Plot widths accepted, pixels.
constexpr int kMinPictureWidth = 200;
constexpr int kMaxPictureWidth = 8000;

struct pictureOptions {
  int width = 0;          ///< plot width in pixels; 0 chooses 3 per frame within 480..1600
  float rangeDb = 60.0f;  ///< levels shown below the loudest unit
  std::string title;
  std::vector<int> contours;      ///< the contours drawn, in this order; empty: all
  std::vector<trackPoint> track;  ///< the target track drawn (one point per frame); empty: none
};

/// The contours a picture shows: options.contours, or every contour of the result.
std::vector<int> shownContours(const harmexResult& result, const pictureOptions& options);

enum picturePanel { kCochleagramPanel = 0, kPitchPanel = 1, kMaskPanel = 2, kNumPanels = 3 };

/// F0 range of the pitch panel, Hz: the lags harmex searches, 40 to 280 samples at 16000 Hz
/// (400 to 57 Hz), with a margin.
constexpr double kPitchPanelLowHz = 50.0;
constexpr double kPitchPanelHighHz = 450.0;

/// Where things go.
class pictureLayout {
 public:
  pictureLayout(const harmexResult& result, int sampFreq, const pictureOptions& options);
  pictureLayout(const pictureLayout&) = delete;
  pictureLayout& operator=(const pictureLayout&) = delete;

  int width() const;
  int height() const;
  int plotWidth() const { return plotWidth_; }
  int numFrame() const { return numFrame_; }
  int nChan() const { return nChan_; }
  int panelTop(int panel) const;
  int panelHeight(int panel) const;
  double framePixels() const;
  /// Frame j covers [(j + 0.5) / 100, (j + 1.5) / 100) s, centred on its (j + 1) / 100 s.
  double x(double seconds) const;
  double frameLeft(int frame) const;
  /// Fractional channel of a frequency on the ERB-rate scale (channel c at c).
  double channelOf(double hz) const;
  /// y of a fractional channel in the cochleagram or mask panel.
  double y(int panel, double channel) const;
  double yOfHz(int panel, double hz) const { return y(panel, channelOf(hz)); }
  double rowTop(int panel, int chan) const;
  /// y of an F0 in the pitch panel (logarithmic from kPitchPanelLowHz to kPitchPanelHighHz).
  double yOfPitch(double hz) const;

  /// The legend below the pitch panel: entry 0 is the target track, entry k + 1 the k-th
  /// contour shown; entries run left to right in rows.
  int numLegendEntries() const { return 1 + static_cast<int>(legendShown_.size()); }
  int legendRows() const;
  double legendEntryLeft(int entry) const;
  double legendEntryTop(int entry) const;
  /// Where an entry's line sample starts and ends (x), and its middle (y).
  double legendSampleLeft(int entry) const { return legendEntryLeft(entry) + 2.0; }
  double legendSampleRight(int entry) const;
  double legendSampleY(int entry) const;

 private:
  int legendEntryWidth(int entry) const;
  void placeLegend();

  gammaToneFilterBank bank_;  ///< for the ERB-rate conversion
  int plotWidth_;
  int numFrame_;
  int nChan_;
  float lowErb_;
  float erbStep_;
  std::vector<int> legendShown_;  ///< the contours of entries 1 on
  std::vector<int> legendRow_;
  std::vector<double> legendLeft_;
};

/// Colour in which contour i is drawn, 0xRRGGBB: kContourColourCount distinct colours of a
/// qualitative palette, readable on white; later contours repeat them (with dashed lines in
/// the pitch panel and the legend).
std::uint32_t contourColourCode(int i);
constexpr int kContourColourCount = 20;
/// True where contour i's F0 line is dashed: from the second round of the palette on.
bool contourLineDashed(int i);

/// The picture as 0xRRGGBB pixels, row by row from the top.
struct pictureImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

pictureImage renderPicture(const harmexResult& result, const cochleagram& cg, int sampFreq,
                           const pictureOptions& options);

/// Draws the picture into pngName, under a temporary name renamed into place when complete;
/// a file that cannot be written is refused with one line (harmexError), an earlier file of
/// that name left as it was.
void drawPicture(const std::string& pngName, const harmexResult& result, const cochleagram& cg,
                 int sampFreq, const pictureOptions& options);

#endif
