#include "features/correlogram.h"

#include <algorithm>
#include <cmath>

#include "dsp/tool.h"

namespace {

/// Fills s.segment[i] with the sample i steps before the window's last sample (0 outside
/// the signal) for i < frameLen + maxLag, and zeros up to `padTo`.
void loadSegment(const float* signal, const frameGeometry& g, int frame, correlogramScratch& s,
                 int padTo) {
  const int lastSample = ((frame + 2) * g.frameLen) / 2 - 1;
  const int length = g.frameLen + g.maxLag;
  // Sample lastSample - i exists for i from lastSample - numSample + 1 to lastSample.
  const int begin = std::clamp(lastSample - g.numSample + 1, 0, length);
  const int end = std::clamp(lastSample + 1, begin, length);
  std::fill(s.segment, s.segment + begin, 0.0f);
  for (int i = begin; i < end; ++i) s.segment[i] = signal[lastSample - i];
  std::fill(s.segment + end, s.segment + std::max(padTo, length), 0.0f);
}

/// Mean square of the window shifted l samples back, by a running update. The exact path
/// divides each term by the window length; the fast path multiplies by its reciprocal.
void computeLagEnergy(const frameGeometry& g, correlogramScratch& s, bool exact) {
  const float* seg = s.segment;
  const float len = static_cast<float>(g.frameLen);
  float energy = 0.0f;
  for (int i = 0; i < g.frameLen; ++i) energy += seg[i] * seg[i] / len;
  s.lagEnergy[0] = energy;
  const float reciprocal = 1.0f / len;
  for (int l = 1; l < g.maxLag; ++l) {
    const float enter = seg[l + g.frameLen - 1];
    const float leave = seg[l - 1];
    const float change = (enter - leave) * (enter + leave);
    const float e = s.lagEnergy[l - 1] + (exact ? change / len : change * reciprocal);
    s.lagEnergy[l] = e < 0.0f ? 0.0f : e;
  }
}

/// row[l] = (raw[l] / scale) normalised by the energies; raw and row may coincide.
void normaliseRow(const float* raw, float scale, const float* lagEnergy, int maxLag, float* row) {
  const float e0 = lagEnergy[0];
  for (int l = 0; l < maxLag; ++l) {
    const float value = raw[l] / scale;
    const float product = e0 * lagEnergy[l];
    const float d = static_cast<float>(
        std::sqrt(static_cast<double>(product) + 1e-5 * static_cast<double>(e0)));
    row[l] = value / (d / e0);
  }
}

void zeroRow(float* row, int maxLag) {
  for (int l = 0; l < maxLag; ++l) row[l] = 0.0f;
}

}  // namespace

void exactCorrelogramRow(const float* signal, const frameGeometry& g, int frame,
                         correlogramScratch& s, float* row) {
  const int fftLen = 1 << g.fftOrder;
  loadSegment(signal, g, frame, s, fftLen);
  computeLagEnergy(g, s, true);
  // A silent window has no defined normalisation: its row is 0 at every lag.
  if (s.lagEnergy[0] == 0.0f) return zeroRow(row, g.maxLag);

  float* re = s.segment;
  for (int i = 0; i < fftLen; ++i) {
    s.im[i] = 0.0f;
    s.winRe[i] = i < g.frameLen ? re[i] : 0.0f;
    s.winIm[i] = 0.0f;
  }
  fft(re, s.im, g.fftOrder, 1.0f);
  fft(s.winRe, s.winIm, g.fftOrder, 1.0f);
  for (int k = 0; k < fftLen; ++k) {
    const float pr = re[k] * s.winRe[k] + s.im[k] * s.winIm[k];
    const float pi = s.im[k] * s.winRe[k] - re[k] * s.winIm[k];
    re[k] = pr;
    s.im[k] = pi;
  }
  fft(re, s.im, g.fftOrder, -1.0f);
  normaliseRow(re, static_cast<float>(fftLen * g.frameLen), s.lagEnergy, g.maxLag, row);
}

void fastCorrelogramRow(const float* signal, const frameGeometry& g, int frame,
                        correlogramScratch& s, float* row) {
  loadSegment(signal, g, frame, s, g.frameLen + g.maxLag + kLagProductSlack);
  computeLagEnergy(g, s, false);
  // Frame f's older half is frame f - 1's newer half when frames advance by half a window.
  const int half = g.frameLen / 2;
  const bool olderKnown = g.frameLen % 2 == 0 && s.lastSignal == signal && s.lastFrame == frame - 1;
  if (olderKnown)
    s.newerHalf = 1 - s.newerHalf;
  else
    lagProducts(s.segment, half, g.frameLen - half, g.maxLag, s.halves[1 - s.newerHalf]);
  const float* older = s.halves[1 - s.newerHalf];
  float* newer = s.halves[s.newerHalf];
  lagProducts(s.segment, 0, half, g.maxLag, newer);
  s.lastSignal = signal;
  s.lastFrame = frame;

  if (s.lagEnergy[0] == 0.0f) return zeroRow(row, g.maxLag);
  for (int l = 0; l < g.maxLag; ++l) row[l] = newer[l] + older[l];
  // (sum / frameLen) / (sqrt(e0 e + 1e-5 e0) / e0) = sum / frameLen * sqrt(e0 / (e + 1e-5))
  scaleByEnergies(row, s.lagEnergy, g.maxLag, 1.0f / static_cast<float>(g.frameLen), 1e-5f, row);
}

void correlogramRow(bool exact, const float* signal, const frameGeometry& g, int frame,
                    correlogramScratch& s, float* row) {
  if (exact)
    exactCorrelogramRow(signal, g, frame, s, row);
  else
    fastCorrelogramRow(signal, g, frame, s, row);
}
