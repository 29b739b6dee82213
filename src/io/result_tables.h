// Tables of a harmex result in seconds and Hz: every contour's voiced frames, and a single
// target pitch track chosen from the contours.
#ifndef HARMEX_IO_RESULT_TABLES_H
#define HARMEX_IO_RESULT_TABLES_H

#include <cstdio>
#include <vector>

#include "io/result_files.h"

/// Seconds at the centre of frame j: frames are 20 ms long and start every 10 ms, so frame j
/// is centred on (j + 1) * 0.01 s.
double frameCentreSeconds(int frame);

/// "time_s,contour,f0_hz,lag", then one row per voiced frame of each contour, contour by
/// contour and frame by frame; F0 = sampFreq / lag.
void writeContourTable(std::FILE* out, const harmexResult& result, int sampFreq);

/// The rule that picks one contour per frame for the target track:
///   1. among the contours with a pitch at the frame, take the one whose mask there has the
///      largest sum of positive values (ties: the lower contour index);
///   2. while another voiced contour has an F0 of 2 or 3 times the chosen one (within
///      harmonicTolerance, relative) and a mask sum of at least minStrengthRatio times the
///      chosen one's, move to it (the strongest such) — the lower contour is then most likely
///      a sub-harmonic of the higher.
struct trackRule {
  double harmonicTolerance = 0.08;
  double minStrengthRatio = 0.0;
};

struct trackPoint {
  int contour;  ///< -1 where no contour is voiced
  int lag;      ///< samples, 0 where unvoiced
};

/// One point per frame of the result.
std::vector<trackPoint> selectTrack(const harmexResult& result, const trackRule& rule);

/// "time_s,f0_hz,contour", one row per frame; unvoiced frames have F0 0 and contour -1.
void writeTrackTable(std::FILE* out, const std::vector<trackPoint>& track, int sampFreq);

#endif
