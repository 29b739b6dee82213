#include "features/correlogram.h"

#include <algorithm>
#include <cmath>

#include "dsp/tool.h"
#include "features/row_kernels.h"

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

/// Mean square of the window shifted l samples back, by a running update, each term divided by
/// the window length (the exact path).
void computeLagEnergy(const frameGeometry& g, correlogramScratch& s) {
  const float* seg = s.segment;
  const float len = static_cast<float>(g.frameLen);
  float energy = 0.0f;
  for (int i = 0; i < g.frameLen; ++i) energy += seg[i] * seg[i] / len;
  s.lagEnergy[0] = energy;
  for (int l = 1; l < g.maxLag; ++l) {
    const float enter = seg[l + g.frameLen - 1];
    const float leave = seg[l - 1];
    const float e = s.lagEnergy[l - 1] + (enter - leave) * (enter + leave) / len;
    s.lagEnergy[l] = e < 0.0f ? 0.0f : e;
  }
}

/// The same for the window ending at x[last] (the fast path), multiplying by the reciprocal of
/// the window length: lagEnergiesOfFrames for one frame.
void fastLagEnergy(const float* x, int last, const frameGeometry& g, float* lagEnergy) {
  const float len = static_cast<float>(g.frameLen);
  float e = 0.0f;
  for (int i = 0; i < g.frameLen; ++i) e += x[last - i] * x[last - i] / len;
  lagEnergy[0] = e;
  const float reciprocal = 1.0f / len;
  for (int l = 1; l < g.maxLag; ++l) {
    const float enter = x[last - (l + g.frameLen - 1)];
    const float leave = x[last - (l - 1)];
    const float next = e + (enter - leave) * (enter + leave) * reciprocal;
    e = next < 0.0f ? 0.0f : next;
    lagEnergy[l] = e;
  }
}

/// Samples the fast path reads for a frame, ending at the window's last sample: the window,
/// maxLag - 1 samples before it and the lag kernels' slack.
int fastSpan(const frameGeometry& g) { return g.frameLen + g.maxLag - 1 + kLagProductSlack; }

/// Where the fast path reads frame `frame`'s samples: x[last] is the window's last sample and
/// fastSpan(g) samples up to it are readable. Inside the signal that is the signal itself;
/// near its ends a copy in s.segment, with zeros for the samples outside the signal.
struct frameSamples {
  const float* x;
  int last;
};

int lastSampleOf(const frameGeometry& g, int frame) { return ((frame + 2) * g.frameLen) / 2 - 1; }

/// Whether the fast path reads frame `frame` from the signal itself.
bool insideSignal(const frameGeometry& g, int frame) {
  const int lastSample = lastSampleOf(g, frame);
  return lastSample - fastSpan(g) + 1 >= 0 && lastSample < g.numSample;
}

frameSamples fastFrameSamples(const float* signal, const frameGeometry& g, int frame,
                              correlogramScratch& s) {
  const int lastSample = lastSampleOf(g, frame);
  if (insideSignal(g, frame)) return {signal, lastSample};
  const int span = fastSpan(g);
  const int firstSample = lastSample - span + 1;
  for (int k = 0; k < span; ++k) {
    const int t = firstSample + k;
    s.segment[k] = t >= 0 && t < g.numSample ? signal[t] : 0.0f;
  }
  return {s.segment, span - 1};
}

/// fastLagEnergy for frames 0 .. n - 1 of a batch, frame f's window ending at
/// x[last + f step], into energies[f]: the same operations on the same values, the terms of
/// the sums (the squares, and the changes from one lag to the next) computed once per sample
/// as vectors, and the frames' running sums, chains of dependent additions, side by side so
/// that the processor overlaps them.
void fastLagEnergiesOfFrames(const float* x, int last, int step, int n, const frameGeometry& g,
                             correlogramScratch& s) {
  // Samples base .. top are read (length of them); squares[t - base] and changes[v - base]
  // belong to samples t and v (the change from the window ending at v + 1 to the one ending
  // at v).
  const int base = last - g.maxLag - g.frameLen + 2;
  const int top = last + (n - 1) * step;
  const int length = top - base + 1;
  const float len = static_cast<float>(g.frameLen);
  squaresOver(x + base, length, len, s.squares);
  const int firstChange = g.frameLen - 1;
  differencesOfSquares(x + base, x + base + g.frameLen, length - g.frameLen, 1.0f / len,
                       s.changes + firstChange);
  float e[kEnergyFrames];
  int newest[kEnergyFrames];  // of each frame's window, relative to base
  for (int f = 0; f < n; ++f) {
    e[f] = 0.0f;
    newest[f] = last + f * step - base;
  }
  for (int i = 0; i < g.frameLen; ++i)
    for (int f = 0; f < n; ++f) e[f] += s.squares[newest[f] - i];
  for (int f = 0; f < n; ++f) s.energies[f][0] = e[f];
  for (int l = 1; l < g.maxLag; ++l) {
    for (int f = 0; f < n; ++f) {
      const float next = e[f] + s.changes[newest[f] - l];
      e[f] = next < 0.0f ? 0.0f : next;
      s.energies[f][l] = e[f];
    }
  }
}

/// The lag energies of frame `frame` (the fast path). Frames inside the signal get theirs
/// several at a time, and later calls for the following frames take them from s.
const float* fastLagEnergies(const float* signal, const frameGeometry& g, int frame,
                             const frameSamples& in, correlogramScratch& s) {
  const int cached = frame - s.energyFirst;
  if (s.energySignal == signal && cached >= 0 && cached < s.energyFrames) return s.energies[cached];
  // Frames advance by exactly half a window when the window length is even.
  if (in.x != signal || g.frameLen % 2 != 0) {
    fastLagEnergy(in.x, in.last, g, s.lagEnergy);
    return s.lagEnergy;
  }
  const auto samplesRead = [&](int frames) {
    return (frames - 1) * (g.frameLen / 2) + g.maxLag + g.frameLen - 1;
  };
  int frames = 1;
  while (frames < kEnergyFrames && insideSignal(g, frame + frames) &&
         samplesRead(frames + 1) <= kEnergySamples)
    ++frames;
  fastLagEnergiesOfFrames(signal, in.last, g.frameLen / 2, frames, g, s);
  s.energySignal = signal;
  s.energyFirst = frame;
  s.energyFrames = frames;
  return s.energies[0];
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
  computeLagEnergy(g, s);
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
  const frameSamples in = fastFrameSamples(signal, g, frame, s);
  const float* lagEnergy = fastLagEnergies(signal, g, frame, in, s);
  // Frame f's older half is frame f - 1's newer half when frames advance by half a window.
  const int half = g.frameLen / 2;
  const bool olderKnown = g.frameLen % 2 == 0 && s.lastSignal == signal && s.lastFrame == frame - 1;
  if (olderKnown)
    s.newerHalf = 1 - s.newerHalf;
  else
    lagProducts(in.x, in.last - half, g.frameLen - half, g.maxLag, s.halves[1 - s.newerHalf]);
  const float* older = s.halves[1 - s.newerHalf];
  float* newer = s.halves[s.newerHalf];
  lagProducts(in.x, in.last, half, g.maxLag, newer);
  s.lastSignal = signal;
  s.lastFrame = frame;

  if (lagEnergy[0] == 0.0f) return zeroRow(row, g.maxLag);
  // (sum / frameLen) / (sqrt(e0 e + 1e-5 e0) / e0) = sum / frameLen * sqrt(e0 / (e + 1e-5))
  scaleByEnergies(newer, older, lagEnergy, g.maxLag, 1.0f / static_cast<float>(g.frameLen), 1e-5f,
                  row);
}

void correlogramRow(bool exact, const float* signal, const frameGeometry& g, int frame,
                    correlogramScratch& s, float* row) {
  if (exact)
    exactCorrelogramRow(signal, g, frame, s, row);
  else
    fastCorrelogramRow(signal, g, frame, s, row);
}
