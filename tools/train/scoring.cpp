#include "scoring.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "io/result_set.h"

namespace {

/// Relative F0 deviation of an estimated lag from a reference lag.
double f0Deviation(int refLag, int estLag) {
  return std::fabs(static_cast<double>(refLag) / estLag - 1.0);
}

int at(const std::vector<int>& v, size_t j) { return j < v.size() ? v[j] : 0; }

double ratio(long a, long b) { return b > 0 ? static_cast<double>(a) / b : 0.0; }

}  // namespace

bool readHarmexContours(const std::string& base, int nChan, harmexContours& r) {
  const std::string stem = base + "." + std::to_string(nChan);
  try {
    verifyResultSet(resultSetRecordName(base, nChan), {stem + ".pitch.dat", stem + ".mask.dat"});
  } catch (const harmexError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  std::ifstream pf(stem + ".pitch.dat");
  std::ifstream mf(stem + ".mask.dat");
  int numContour = 0;
  if (!pf || !mf || !(pf >> numContour >> r.numFrame)) return false;
  r.nChan = nChan;
  r.pitch.assign(numContour, std::vector<int>(r.numFrame, 0));
  r.mask.assign(numContour, std::vector<std::vector<float>>(r.numFrame));
  for (int k = 0; k < numContour; ++k)
    for (int j = 0; j < r.numFrame; ++j)
      if (!(pf >> r.pitch[k][j])) return false;
  for (int k = 0; k < numContour; ++k)
    for (int j = 0; j < r.numFrame; ++j) {
      if (r.pitch[k][j] <= 0) continue;
      r.mask[k][j].resize(nChan);
      for (int c = 0; c < nChan; ++c)
        if (!(mf >> r.mask[k][j][c])) return false;
    }
  return true;
}

std::vector<int> closestContour(const harmexContours& r, const std::vector<int>& ref) {
  std::vector<int> choice(r.numFrame, -1);
  for (int j = 0; j < r.numFrame; ++j) {
    double best = 1e30;
    for (size_t k = 0; k < r.pitch.size(); ++k) {
      const int lag = r.pitch[k][j];
      if (lag <= 0) continue;
      const double d = at(ref, j) > 0 ? f0Deviation(at(ref, j), lag) : 0.0;
      if (d < best) {
        best = d;
        choice[j] = static_cast<int>(k);
      }
    }
  }
  return choice;
}

std::vector<int> longestContour(const harmexContours& r) {
  std::vector<long> length(r.pitch.size(), 0);
  for (size_t k = 0; k < r.pitch.size(); ++k)
    for (int lag : r.pitch[k]) length[k] += lag > 0 ? 1 : 0;
  std::vector<int> choice(r.numFrame, -1);
  for (int j = 0; j < r.numFrame; ++j)
    for (size_t k = 0; k < r.pitch.size(); ++k)
      if (r.pitch[k][j] > 0 && (choice[j] < 0 || length[k] > length[choice[j]]))
        choice[j] = static_cast<int>(k);
  return choice;
}

std::vector<int> chosenLags(const harmexContours& r, const std::vector<int>& choice) {
  std::vector<int> lags(r.numFrame, 0);
  for (int j = 0; j < r.numFrame; ++j)
    if (choice[j] >= 0) lags[j] = r.pitch[choice[j]][j];
  return lags;
}

void pitchCounts::add(const pitchCounts& o) {
  voicedRef += o.voicedRef;
  within5 += o.within5;
  within10 += o.within10;
  bothVoiced += o.bothVoiced;
  gross += o.gross;
  subharmonic += o.subharmonic;
  doubled += o.doubled;
  tripled += o.tripled;
  frames += o.frames;
  voicingErrors += o.voicingErrors;
  hits += o.hits;
  targetUnits += o.targetUnits;
  falseAlarms += o.falseAlarms;
  otherUnits += o.otherUnits;
}

double pitchCounts::dr5() const { return ratio(within5, voicedRef); }
double pitchCounts::dr10() const { return ratio(within10, voicedRef); }
double pitchCounts::gpe() const { return ratio(gross, bothVoiced); }
double pitchCounts::subharmonicRate() const { return ratio(subharmonic, voicedRef); }
double pitchCounts::doubledRate() const { return ratio(doubled, voicedRef); }
double pitchCounts::tripledRate() const { return ratio(tripled, voicedRef); }
double pitchCounts::vde() const { return ratio(voicingErrors, frames); }
double pitchCounts::ffe() const { return ratio(voicingErrors + gross, frames); }
double pitchCounts::hitMinusFa() const {
  return ratio(hits, targetUnits) - ratio(falseAlarms, otherUnits);
}

pitchCounts scoreTrack(const std::vector<int>& ref, const std::vector<int>& est) {
  pitchCounts c;
  const size_t n = std::max(ref.size(), est.size());
  for (size_t j = 0; j < n; ++j) {
    const int r = at(ref, j), e = at(est, j);
    ++c.frames;
    if ((r > 0) != (e > 0)) ++c.voicingErrors;
    if (r <= 0) continue;
    ++c.voicedRef;
    if (e <= 0) continue;
    ++c.bothVoiced;
    const double d = f0Deviation(r, e);
    if (d <= 0.05) ++c.within5;
    if (d <= 0.10) ++c.within10;
    if (d > 0.20) ++c.gross;
    if (f0Deviation(2 * r, e) <= 0.10 || f0Deviation(3 * r, e) <= 0.10) ++c.subharmonic;
    // Lags of 2 or 3 times the F0: half or a third of the reference lag.
    if (std::fabs(2.0 * e / r - 1.0) <= 0.10) ++c.doubled;
    if (std::fabs(3.0 * e / r - 1.0) <= 0.10) ++c.tripled;
  }
  return c;
}

void scoreMasks(const harmexContours& r, const std::vector<int>& choice,
                const std::vector<int>& ref, const idealMask& ibm, pitchCounts& c) {
  for (int j = 0; j < r.numFrame && j < ibm.numFrame; ++j) {
    if (at(ref, j) <= 0) continue;
    for (int ch = 0; ch < r.nChan; ++ch) {
      const bool in = choice[j] >= 0 && r.mask[choice[j]][j][ch] > 0.0f;
      if (ibm.at(j, ch)) {
        ++c.targetUnits;
        c.hits += in ? 1 : 0;
      } else {
        ++c.otherUnits;
        c.falseAlarms += in ? 1 : 0;
      }
    }
  }
}

void selectionLoss::add(const selectionLoss& o) {
  reachable += o.reachable;
  found += o.found;
  unvoiced += o.unvoiced;
  belowOctave += o.belowOctave;
  aboveOctave += o.aboveOctave;
  elsewhere += o.elsewhere;
  unvoicedRef += o.unvoicedRef;
  falseVoiced += o.falseVoiced;
}

selectionLoss lossAgainstClosest(const std::vector<int>& ref, const std::vector<int>& closest,
                                 const std::vector<int>& est) {
  selectionLoss l;
  for (size_t j = 0; j < ref.size(); ++j) {
    const int r = ref[j], c = at(closest, j), e = at(est, j);
    if (r <= 0) {
      ++l.unvoicedRef;
      l.falseVoiced += e > 0 ? 1 : 0;
      continue;
    }
    if (c <= 0 || f0Deviation(r, c) > 0.10) continue;
    ++l.reachable;
    if (e <= 0)
      ++l.unvoiced;
    else if (f0Deviation(r, e) <= 0.10)
      ++l.found;
    else if (f0Deviation(2 * r, e) <= 0.10 || f0Deviation(3 * r, e) <= 0.10)
      ++l.belowOctave;
    else if (std::fabs(2.0 * e / r - 1.0) <= 0.10 || std::fabs(3.0 * e / r - 1.0) <= 0.10)
      ++l.aboveOctave;
    else
      ++l.elsewhere;
  }
  return l;
}
