/*
 * Turns estimated pitch contours and masks into error counts. readHarmexContours loads a result,
 * closestContour or longestContour picks a contour index per frame, and chosenLags turns the picks
 * into a track for scoreTrack or lossAgainstClosest, while scoreMasks takes the picks themselves.
 * Counts stay raw sums, so add can pool several results before a rate is taken; the pooled rate
 * then weights each result by its frames.
 */
#include "scoring.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "io/result_files.h"

namespace {

/// Relative F0 deviation of an estimated lag from a reference lag.
double f0Deviation(int refLag, int estLag) {
  // F0 is inverse to lag, so the F0 ratio is refLag / estLag: 100 against 80 gives 0.25. estLag
  // must not be 0, hence the voicing tests before the calls.
  return std::fabs(static_cast<double>(refLag) / estLag - 1.0);
}

// Reads past the end give 0, which counts as unvoiced, so tracks of unequal length can be
// compared.
int at(const std::vector<int>& v, size_t j) { return j < v.size() ? v[j] : 0; }

double ratio(long a, long b) { return b > 0 ? static_cast<double>(a) / b : 0.0; }

}  // namespace

bool readHarmexContours(const std::string& base, int nChan, harmexResult& r, std::string* problem) {
  struct stat st;
  // Tested apart from the read: a missing file with no problem string returns false silently,
  // while a refusal caught below is printed.
  if (stat(pitchFileName(base, nChan).c_str(), &st) != 0) {
    if (problem != nullptr) *problem = pitchFileName(base, nChan) + ": no such file";
    return false;
  }
  try {
    r = readHarmexResult(base, nChan);
    return true;
  } catch (const harmexError& e) {
    if (problem != nullptr)
      *problem = e.what();
    else
      std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

std::vector<int> closestContour(const harmexResult& r, const std::vector<int>& ref) {
  std::vector<int> choice(r.numFrame, -1);
  for (int j = 0; j < r.numFrame; ++j) {
    double best = 1e30;
    for (int k = 0; k < r.numContour(); ++k) {
      const int lag = r.lag(k, j);
      if (lag <= 0) continue;
      // Where the reference is unvoiced each voiced contour gets deviation 0, and the strict
      // comparison below keeps the lowest index.
      const double d = at(ref, j) > 0 ? f0Deviation(at(ref, j), lag) : 0.0;
      if (d < best) {
        best = d;
        choice[j] = k;
      }
    }
  }
  return choice;
}

std::vector<int> longestContour(const harmexResult& r) {
  std::vector<long> length;
  for (const resultContour& k : r.contours) length.push_back(k.voicedFrames());
  std::vector<int> choice(r.numFrame, -1);
  // The test for -1 comes first because length cannot be indexed with it. On equal lengths the
  // lower index stays.
  for (int j = 0; j < r.numFrame; ++j)
    for (int k = 0; k < r.numContour(); ++k)
      if (r.lag(k, j) > 0 && (choice[j] < 0 || length[k] > length[choice[j]])) choice[j] = k;
  return choice;
}

// choice needs an entry for each of the numFrame frames, as the two pickers return.
std::vector<int> chosenLags(const harmexResult& r, const std::vector<int>& choice) {
  std::vector<int> lags(r.numFrame, 0);
  for (int j = 0; j < r.numFrame; ++j)
    if (choice[j] >= 0) lags[j] = r.lag(choice[j], j);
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
// The sum counts no frame twice: a gross error needs both tracks voiced, a voicing error needs
// them to differ.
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
    // From here on only reference-voiced frames count, and after the next test only those voiced
    // in both.
    if (r <= 0) continue;
    ++c.voicedRef;
    if (e <= 0) continue;
    ++c.bothVoiced;
    const double d = f0Deviation(r, e);
    if (d <= 0.05) ++c.within5;
    if (d <= 0.10) ++c.within10;
    if (d > 0.20) ++c.gross;
    // A reference lag of 100 with an estimate of 200 or 300 matches here; such a frame is also a
    // gross error.
    if (f0Deviation(2 * r, e) <= 0.10 || f0Deviation(3 * r, e) <= 0.10) ++c.subharmonic;
    // Lags of 2 or 3 times the F0: half or a third of the reference lag.
    if (std::fabs(2.0 * e / r - 1.0) <= 0.10) ++c.doubled;
    // An estimate of 33 against 100 gives 0.99 and counts.
    if (std::fabs(3.0 * e / r - 1.0) <= 0.10) ++c.tripled;
  }
  return c;
}

// Adds to what c already holds and does not reset it. choice is indexed without a bounds check, so
// it must cover the frames scored.
void scoreMasks(const harmexResult& r, const std::vector<int>& choice, const std::vector<int>& ref,
                const idealMask& ibm, pitchCounts& c) {
  for (int j = 0; j < r.numFrame && j < ibm.numFrame; ++j) {
    if (at(ref, j) <= 0) continue;
    for (int ch = 0; ch < r.nChan; ++ch) {
      // The test for -1 guards the mask lookup; without a contour all target units of the frame
      // are misses and none is a false alarm.
      const bool in = choice[j] >= 0 && r.mask(choice[j], j, ch) > 0.0f;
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
    // Frames that even the closest contour misses are left out, so the counts below measure the
    // choice of contour, not the contours themselves.
    if (c <= 0 || f0Deviation(r, c) > 0.10) continue;
    ++l.reachable;
    // The chain puts each reachable frame in exactly one of five groups, which therefore sum to
    // reachable. With r = 100, an estimate of 105 is found, 200 is belowOctave, 50 is aboveOctave
    // and 150 is elsewhere.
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
