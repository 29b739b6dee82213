// The probability plane: the single-unit probabilities of every unit at lag 0 and the searched
// lags, filled frame by frame as the features come (or on demand), and the multi-unit networks'
// mask values read from it along a contour.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/parallel.h"
#include "common/runtime.h"
#include "dsp/tool.h"
#include "model/fast_net.h"
#include "model/pitch.h"
#include "model/single_unit_kernel.h"

float pitchMask::unitProbability(int frame, int chan, int lag) const {
  const frameFeature& fd = frameRows(frame);
  float in[kSingleUnitInputs];
  singleUnitInputs(fd.acf[chan][lag], fd.acf[chan][0], fd.envAcf[chan][lag], fd.envAcf[chan][0],
                   fd.acfZeroCross[chan], fd.envZeroCross[chan], lag, nChan, in);
  if (!settings.exact) return fastSingleUnitNet(suNet[chan], in);
  return evalSingleUnitNet(suNet[chan], in);
}

void pitchMask::singleUnitProb(int frame, int chan, int lag) {
  ++unitProbEvaluations;
  prob(frame, chan, lag) = unitProbability(frame, chan, lag);
}

long pitchMask::frameProbabilities(int frame) {
  if (!settings.exact) return fastFrameProbabilities(frame);
  long evaluations = 0;
  const auto fill = [&](int chan, int lag) {
    float& p = prob(frame, chan, lag);
    if (!(p < -1.0f)) return;
    p = unitProbability(frame, chan, lag);
    ++evaluations;
  };
  for (int c = 0; c < nChan; ++c) {
    fill(c, 0);
    for (int lag = lagRange().lo; lag <= lagRange().hi; ++lag) fill(c, lag);
  }
  return evaluations;
}

// The units of a channel go through its network together, a vector of lags at a time.
long pitchMask::fastFrameProbabilities(int frame) {
  const frameFeature& fd = frameRows(frame);
  long evaluations = 0;
  for (int c = 0; c < nChan; ++c) {
    const unitRows rows{fd.acf[c], fd.envAcf[c], fd.acfZeroCross[c], fd.envZeroCross[c]};
    evaluations += fillChannelProbabilities(suNet[c], rows, nChan, lagRange(), &prob(frame, c, 0));
  }
  return evaluations;
}

// Frames are independent: each thread fills whole frames, so the values do not depend on the
// thread count.
void pitchMask::framesReady(int first, int count) {
  if (!networksLoaded || unitProb == nullptr) return;
  std::vector<long> evaluations(static_cast<size_t>(count), 0);
  parallelFor(count, analysisThreads(), [&](int i, int) {
    markFrameNotComputed(first + i);
    evaluations[i] = frameProbabilities(first + i);
    frameProbabilitiesReady(first + i);
  });
  for (long e : evaluations) unitProbEvaluations += e;
  if (first + count == numFrame) markProbabilitiesComplete();
}

void pitchMask::frameProbabilitiesReady(int /*frame*/) {}

void pitchMask::markFrameNotComputed(int frame) {
  float* first = &prob(frame, 0, 0);
  std::fill(first, first + static_cast<size_t>(nChan) * probSlots(), kNotComputed);
}

void pitchMask::markProbabilitiesComplete() {
  probabilitiesComplete = true;
  searchMemo.assign(static_cast<size_t>(numFrame), frameSearches{});
  rowMemo.assign(static_cast<size_t>(numFrame), frameRowMemo{});
}

void pitchMask::pitchProb(int frame, int lag) {
  if (probabilitiesComplete) return;
  for (int c = 0; c < nChan; ++c)
    if (prob(frame, c, lag) < -1.0f) singleUnitProb(frame, c, lag);
}

// Inputs cover frames f-2..f+2 and channels chan-w..chan+w along contour `cont`. Frames
// before the contour's start (after its end) repeat the inputs of the next (previous) frame.
// In the current frame each neighbour's own mask decides whether it contributes; in the other
// frames the mask of the centre channel decides for the whole row.
float pitchMask::multiUnitProb(int frame, int chan, int cont) {
  const int w = multiUnitHalfWidth(nChan);
  const int nIn = multiUnitInputCount(nChan);
  const int rowLen = 2 * w + 1;
  const contour& k = contours[cont];
  float in[kMultiUnitInputRows];
  for (int i = 0; i < nIn; ++i) in[i] = 0.0f;
  const int cFirst = std::max(chan - w, 0);
  const int cEnd = std::min(chan + w + 1, nChan);
  // The input of frame fr and channel c: in[row(fr) + c].
  const auto row = [&](int fr) { return rowLen * (fr - frame + 2) - (chan - w); };

  {
    const int lag = k.pitch[frame];
    const float* m = k.masks[frame];
    const int r = row(frame);
    for (int c = cFirst; c < cEnd; ++c)
      if (!isClosedUnit(m[c])) in[r + c] = unitProbAt(frame, c, lag);
  }

  const int sideFrames[4] = {frame - 1, frame - 2, frame + 1, frame + 2};
  for (int fr : sideFrames) {
    if (fr < 0 || fr >= numFrame) continue;
    const bool before = fr < frame;
    const int r = row(fr);
    if (before && fr < k.startFrame) {
      const int next = row(fr + 1);
      for (int c = cFirst; c < cEnd; ++c) in[r + c] = in[next + c];
    } else if (!before && fr > k.endFrame) {
      const int previous = row(fr - 1);
      for (int c = cFirst; c < cEnd; ++c) in[r + c] = in[previous + c];
    } else if (!isClosedUnit(k.masks[fr][chan])) {
      const int lag = k.pitch[fr];
      if (probabilitiesComplete) {
        const float* p = &prob(fr, cFirst, lag);
        const int slots = probSlots();
        for (int c = cFirst; c < cEnd; ++c, p += slots) in[r + c] = *p;
      } else {
        for (int c = cFirst; c < cEnd; ++c) in[r + c] = unitProbOnDemand(fr, c, lag);
      }
    }
  }

  if (!settings.exact) return fastMultiUnitNet(muNet[chan], in, nIn);
  return evalMultiUnitNet(muNet[chan], in, nIn);
}

void pitchMask::prepareMultiUnitProbs() {
  if (!muLayer.loaded()) muLayer.load(muNet, nChan);
}

void pitchMask::gatherContourRows(int cont, int first, int end, contourRows& rows) {
  const contour& k = contours[cont];
  rows.first = std::max(first, 0);
  rows.end = std::max(std::min(end, numFrame), rows.first);
  rows.values.assign(static_cast<size_t>(rows.end - rows.first) * kMultiUnitRowFloats, 0.0f);
  for (int fr = rows.first; fr < rows.end; ++fr) {
    float* row = rows.values.data() + static_cast<size_t>(fr - rows.first) * kMultiUnitRowFloats;
    copyProbabilityRow(fr, k.pitch[fr], row);
  }
}

void pitchMask::copyProbabilityRow(int fr, int lag, float* padded) {
  const int w = multiUnitHalfWidth(nChan);
  const size_t rowBytes = sizeof(float) * static_cast<size_t>(nChan);
  if (rowMemo.size() != static_cast<size_t>(numFrame)) {
    gatherChannels(fr, lag, padded + w);
    return;
  }
  frameRowMemo& memo = rowMemo[fr];
  for (int i = 0; i < kRowMemoWays; ++i) {
    if (memo.lag[i] != lag) continue;
    std::memcpy(padded + w, memo.rows[i], rowBytes);
    return;
  }
  const int way = memo.next;
  memo.next = (memo.next + 1) % kRowMemoWays;
  memo.lag[way] = lag;
  gatherChannels(fr, lag, memo.rows[way]);
  std::memcpy(padded + w, memo.rows[way], rowBytes);
}

void pitchMask::gatherChannels(int fr, int lag, float* row) {
  const float* p = &prob(fr, 0, lag);
  const int slots = probSlots();
  for (int c = 0; c < nChan; ++c, p += slots) row[c] = *p;
}

// The inputs of multiUnitProb, gathered once for all channels: row r holds the probabilities
// of frame - 2 + r at that frame's lag, and its gate per channel whether the row enters that
// channel's inputs. The own frame's row is gated per neighbour instead, by zeroing the values
// of closed units (unless they are taken as open); rows beyond the contour repeat the row
// next to them.
void pitchMask::multiUnitProbs(int first, int count, int cont, earlierUnits earlier, float* out,
                               const contourRows* gathered) {
  prepareMultiUnitProbs();
  const int w = multiUnitHalfWidth(nChan);
  const contour& k = contours[cont];
  static const std::vector<float> open(kMaxChannel, 1.0f);
  static const std::vector<float> closed(kMaxChannel, 0.0f);
  static const std::vector<float> zeros(kMultiUnitRowFloats, 0.0f);
  constexpr int kGroup = 4;  // frames evaluated together
  struct frameInputs {
    float scratch[kMultiUnitRows][kMultiUnitRowFloats];
    float gated[kMultiUnitRowFloats];
    float gates[kMultiUnitRows][kMaxChannel];
  };
  frameInputs buffers[kGroup];
  multiUnitLayer::inputRow rows[kGroup * kMultiUnitRows];
  float h0[kGroup * kMaxChannel], h1[kGroup * kMaxChannel];
  const int padded = muLayer.paddedChannels();

  // The rows of one frame into rows[0..4], their values in buf where they are not gathered.
  const auto prepare = [&](int frame, frameInputs& buf, multiUnitLayer::inputRow* row) {
    // The frame's probabilities at its lag, padded: from the gathered rows or the plane.
    const auto probabilities = [&](int fr, int r) -> const float* {
      if (gathered != nullptr && gathered->holds(fr)) return gathered->row(fr);
      float* values = buf.scratch[r];
      std::fill(values, values + w, 0.0f);
      std::fill(values + w + nChan, values + kMultiUnitRowFloats, 0.0f);
      copyProbabilityRow(fr, k.pitch[fr], values);
      return values;
    };
    constexpr int kOwn = 2;
    {
      const float* own = probabilities(frame, kOwn);
      const float* m = k.masks[frame];
      std::copy(own, own + kMultiUnitRowFloats, buf.gated);
      for (int c = 0; c < nChan; ++c)
        if (isClosedUnit(m[c])) buf.gated[c + w] = 0.0f;
      row[kOwn] = {earlier == earlierUnits::asStored ? buf.gated : own, buf.gated, open.data()};
    }
    const int sideFrames[4] = {frame - 1, frame - 2, frame + 1, frame + 2};
    for (int fr : sideFrames) {
      const int r = fr - frame + kOwn;
      const bool before = fr < frame;
      if (fr < 0 || fr >= numFrame) {
        row[r] = {zeros.data(), zeros.data(), closed.data()};
      } else if (before && fr < k.startFrame) {
        row[r] = row[r + 1];
      } else if (!before && fr > k.endFrame) {
        row[r] = row[r - 1];
      } else {
        const float* values = probabilities(fr, r);
        const bool takenOpen = before && earlier == earlierUnits::allOpen;
        if (!takenOpen) {
          const float* m = k.masks[fr];
          for (int c = 0; c < nChan; ++c) buf.gates[r][c] = isClosedUnit(m[c]) ? 0.0f : 1.0f;
        }
        row[r] = {values, values, takenOpen ? open.data() : buf.gates[r]};
      }
    }
  };

  for (int g = 0; g < count; g += kGroup) {
    const int n = std::min(kGroup, count - g);
    for (int q = 0; q < n; ++q) prepare(first + g + q, buffers[q], rows + q * kMultiUnitRows);
    muLayer.hiddenSums(rows, n, h0, h1);
    for (int q = 0; q < n; ++q) {
      float* o = out + static_cast<size_t>(g + q) * nChan;
      const float* a0 = h0 + static_cast<size_t>(q) * padded;
      const float* a1 = h1 + static_cast<size_t>(q) * padded;
      if (!settings.exact) {
        float all[kMaxChannel];
        muLayer.fastOutputs(a0, a1, all);
        std::copy(all, all + nChan, o);
        continue;
      }
      for (int ch = 0; ch < nChan; ++ch)
        o[ch] = multiUnitOutput(muNet[ch].outBias, muNet[ch].outWeight[0], muNet[ch].outWeight[1],
                                a0[ch], a1[ch], sigmoid);
    }
  }
}
