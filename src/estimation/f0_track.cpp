#include "estimation/f0_track.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "estimation/track_selector.h"
#include "io/result_tables.h"
#include "model/pitch.h"

namespace {

std::string hz(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

double logistic(double logOdds) { return 1.0 / (1.0 + std::exp(-logOdds)); }

}  // namespace

void checkF0Range(const f0Range& range) {
  const std::string supported =
      "the supported range is " + hz(kAnalysedFminHz) + " to " + hz(kAnalysedFmaxHz) + " Hz";
  // NaN fails every comparison, so it is refused with the out-of-range values.
  if (!(range.fminHz >= kAnalysedFminHz * (1 - 1e-9)))
    failOn("fmin", hz(range.fminHz) + " Hz is below what the analysis covers: " + supported);
  if (!(range.fmaxHz <= kAnalysedFmaxHz * (1 + 1e-9)))
    failOn("fmax", hz(range.fmaxHz) + " Hz is above what the analysis covers: " + supported);
  if (!(range.fminHz < range.fmaxHz))
    failOn("fmin", hz(range.fminHz) + " Hz is not below fmax (" + hz(range.fmaxHz) + " Hz)");
}

f0Track f0TrackOfResult(const harmexResult& result, const std::vector<float>* signal,
                        const std::string& weightsPath, const f0Range& range, int sampFreq) {
  checkF0Range(range);
  const std::string path = weightsPath.empty() ? locateNetworkFile(kTrackWeightsFile) : weightsPath;
  const trackSelectorWeights w = readTrackWeights(path, result.nChan, signal != nullptr);
  const std::vector<std::vector<trackCandidate>> candidates = trackCandidates(result, signal);
  std::vector<std::vector<double>> scores(candidates.size());
  for (size_t j = 0; j < candidates.size(); ++j)
    for (const trackCandidate& c : candidates[j]) scores[j].push_back(candidateScore(w, c));
  const std::vector<trackPoint> chosen = viterbiTrack(candidates, scores, w);

  f0Track track(chosen.size());
  for (size_t j = 0; j < chosen.size(); ++j) {
    if (!scores[j].empty())
      track[j].confidence = logistic(*std::max_element(scores[j].begin(), scores[j].end()));
    if (chosen[j].lag <= 0) continue;
    const double f0 = static_cast<double>(sampFreq) / chosen[j].lag;
    if (f0 < range.fminHz || f0 > range.fmaxHz) continue;
    track[j].f0Hz = f0;
    track[j].voiced = true;
  }
  return track;
}

void writeF0Table(std::FILE* out, const f0Track& track) {
  std::fprintf(out, "time_s,f0_hz,voiced,confidence\n");
  for (size_t j = 0; j < track.size(); ++j)
    std::fprintf(out, "%.2f,%.3f,%d,%.4f\n", frameCentreSeconds(static_cast<int>(j)), track[j].f0Hz,
                 track[j].voiced ? 1 : 0, track[j].confidence);
}
