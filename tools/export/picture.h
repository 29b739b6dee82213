// Picture of a harmex result, drawn with Cairo into a PNG: the cochleagram of the input with
// every contour's F0 drawn over it, then one panel per contour showing its mask. Time runs
// along x in seconds (frame j centred on (j + 1) * 0.01 s), frequency along y in Hz on the
// filterbank's ERB-rate scale, so F0 and channel centre frequencies share one axis.
#ifndef HARMEX_TOOLS_EXPORT_PICTURE_H
#define HARMEX_TOOLS_EXPORT_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cochleagram.h"
#include "periphery/gammaTone.h"
#include "result-files.h"

struct pictureOptions {
  int width = 0;          ///< plot width in pixels; 0 chooses 3 per frame within 480..1600
  float rangeDb = 60.0f;  ///< levels shown below the loudest unit
  std::string title;
  std::vector<int> contours;  ///< the contours drawn, in this order; empty: all
};

/// The contours a picture shows: options.contours, or every contour of the result.
std::vector<int> shownContours(const harmexResult& result, const pictureOptions& options);

/// Where things go: panel 0 is the cochleagram, panel k + 1 the mask of the k-th contour
/// shown.
class pictureLayout {
 public:
  pictureLayout(const harmexResult& result, int sampFreq, const pictureOptions& options);
  pictureLayout(const pictureLayout&) = delete;
  pictureLayout& operator=(const pictureLayout&) = delete;

  int width() const;
  int height() const;
  int plotWidth() const { return plotWidth_; }
  int numPanels() const { return numPanels_; }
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
  double y(int panel, double channel) const;
  double yOfHz(int panel, double hz) const { return y(panel, channelOf(hz)); }
  double rowTop(int panel, int chan) const;

 private:
  gammaToneFilterBank bank_;  ///< for the ERB-rate conversion
  int plotWidth_;
  int numPanels_;
  int numFrame_;
  int nChan_;
  float lowErb_;
  float erbStep_;
};

/// Colour in which contour i is drawn, 0xRRGGBB.
std::uint32_t contourColourCode(int i);

/// The picture as 0xRRGGBB pixels, row by row from the top.
struct pictureImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

pictureImage renderPicture(const harmexResult& result, const cochleagram& cg, int sampFreq,
                           const pictureOptions& options);

/// Draws the picture into pngName; a file that cannot be written ends the process with one
/// line on standard error, status 255.
void drawPicture(const std::string& pngName, const harmexResult& result, const cochleagram& cg,
                 int sampFreq, const pictureOptions& options);

#endif
