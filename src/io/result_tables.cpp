#include "io/result_tables.h"

#include <cmath>

namespace {

/// Sum of the positive mask values of contour i at frame j: how much of the frame's
/// time-frequency plane the contour claims.
double maskStrength(const harmexResult& r, int i, int j) {
  const float* m = r.contours[i].maskAt(j, r.nChan);
  double sum = 0.0;
  for (int c = 0; c < r.nChan; ++c)
    if (m[c] > 0.0f) sum += m[c];
  return sum;
}

/// True when lag `higher` is close to 1/2 or 1/3 of lag `lower` (F0 ratio 2 or 3). Only a
/// strictly shorter lag counts, whatever the tolerance, so that a contour is never its own
/// harmonic and every move of the track rule raises the F0.
bool isHarmonicAbove(int lower, int higher, double tolerance) {
  if (higher >= lower) return false;
  const double ratio = static_cast<double>(lower) / higher;
  for (double m : {2.0, 3.0})
    if (std::fabs(ratio / m - 1.0) <= tolerance) return true;
  return false;
}

/// covering: the contours whose range covers frame j.
trackPoint pickAtFrame(const harmexResult& r, int j, const std::vector<int>& covering,
                       const trackRule& rule) {
  std::vector<int> voiced;
  std::vector<double> strength;
  for (int i : covering) {
    if (r.lag(i, j) <= 0) continue;
    voiced.push_back(i);
    strength.push_back(maskStrength(r, i, j));
  }
  if (voiced.empty()) return {-1, 0};
  size_t chosen = 0;
  for (size_t k = 1; k < voiced.size(); ++k)
    if (strength[k] > strength[chosen]) chosen = k;
  // Each move raises the F0, so this ends.
  for (;;) {
    const int lag = r.lag(voiced[chosen], j);
    size_t next = voiced.size();
    for (size_t k = 0; k < voiced.size(); ++k) {
      if (!isHarmonicAbove(lag, r.lag(voiced[k], j), rule.harmonicTolerance)) continue;
      if (strength[k] < rule.minStrengthRatio * strength[chosen]) continue;
      if (next == voiced.size() || strength[k] > strength[next]) next = k;
    }
    if (next == voiced.size()) break;
    chosen = next;
  }
  return {voiced[chosen], r.lag(voiced[chosen], j)};
}

}  // namespace

double frameCentreSeconds(int frame) { return (frame + 1) * 0.01; }

void writeContourTable(std::FILE* out, const harmexResult& result, int sampFreq) {
  std::fprintf(out, "time_s,contour,f0_hz,lag\n");
  for (int i = 0; i < result.numContour(); ++i) {
    const resultContour& k = result.contours[i];
    for (int j = k.first; j < k.end(); ++j) {
      const int lag = k.lagAt(j);
      if (lag > 0)
        std::fprintf(out, "%.2f,%d,%.3f,%d\n", frameCentreSeconds(j), i,
                     static_cast<double>(sampFreq) / lag, lag);
    }
  }
}

std::vector<trackPoint> selectTrack(const harmexResult& result, const trackRule& rule) {
  std::vector<trackPoint> track;
  frameSweep sweep(result);
  for (int j = 0; j < result.numFrame; ++j)
    track.push_back(pickAtFrame(result, j, sweep.at(j), rule));
  return track;
}

void writeTrackTable(std::FILE* out, const std::vector<trackPoint>& track, int sampFreq) {
  std::fprintf(out, "time_s,f0_hz,contour\n");
  for (size_t j = 0; j < track.size(); ++j) {
    const double f0 = track[j].lag > 0 ? static_cast<double>(sampFreq) / track[j].lag : 0.0;
    std::fprintf(out, "%.2f,%.3f,%d\n", frameCentreSeconds(static_cast<int>(j)), f0,
                 track[j].contour);
  }
}
