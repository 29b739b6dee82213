#include "features/feature.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "dsp/tool.h"

namespace {

/// Channels per progress dot.
constexpr int kChannelsPerDot = 16;
/// The frame whose correlogram "test1.txt" shows (the frame starting at 1 s).
constexpr int kDebugFrame = 100;

/// Progress before channel chan of the envelope pass (first) or the autocorrelation pass: a
/// dot every kChannelsPerDot channels; the envelope pass counts for a tenth of the work.
void progressDot(int verbose, int chan, int nChan, bool autocorrelation) {
  if (!verbose) return;
  const int done = autocorrelation ? nChan + 9 * chan : chan;
  progressFeatureText(chan % kChannelsPerDot == 0 ? "." : "", done, 10 * nChan);
}

/// A debug file that cannot be opened is skipped: the analysis itself does not depend on it.
std::FILE* openDebugFile(const char* name) {
  std::FILE* f = std::fopen(name, "w");
  if (f == nullptr)
    std::fprintf(stderr, "warning: cannot open debug file %s: %s; skipped\n", name,
                 std::strerror(errno));
  return f;
}

void closeDebugFile(std::FILE* f, const char* name) {
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed)
    std::fprintf(stderr, "warning: writing debug file %s failed\n", name);
}

void writeRow(std::FILE* f, const float* values, int n) {
  for (int c = 0; c < n; ++c) std::fprintf(f, "%f ", static_cast<double>(values[c]));
  std::fprintf(f, "\n");
}

/// Correlation of two correlogram rows over n lags. Only the means are divided by n; a
/// product under the root that is not a positive normal float (near-silent rows, whose
/// single-precision sums underflow) gives 0 instead of an unbounded quotient.
float rowCorrelation(const float* a, const float* b, int n) {
  float sa = 0.0f, sb = 0.0f, sab = 0.0f, saa = 0.0f, sbb = 0.0f;
  for (int k = 0; k < n; ++k) {
    sa += a[k];
    sb += b[k];
    sab += a[k] * b[k];
    saa += a[k] * a[k];
    sbb += b[k] * b[k];
  }
  const float ma = sa / static_cast<float>(n);
  const float mb = sb / static_cast<float>(n);
  const float numerator = sab - ma * mb;
  const float product = (saa - ma * ma) * (sbb - mb * mb);
  if (!(std::isnormal(product) && product > 0.0f)) return 0.0f;
  return static_cast<float>(static_cast<double>(numerator) /
                            std::sqrt(1e-100 + static_cast<double>(product)));
}

}  // namespace

feature::feature(featurePara params, analysisSettings settings)
    : settings(settings),
      featAllocated(0),
      fftLen(0),
      fftOrder(0),
      envFilter(nullptr),
      frameLen(0),
      maxLag(0),
      crossCorrThreshold(params.crossCorrThreshold),
      envCrossCorrThreshold(params.envCrossCorrThreshold),
      probThreshold(params.probThreshold),
      numSample(0),
      sampFreq(params.gtPara.sampFreq),
      numFrame(0),
      nChan(params.gtPara.nChan),
      featureData(nullptr),
      featureFirstFrame(0),
      featureFrames(0) {
  if ((3 * sampFreq) / 200 > kFeatureLagCapacity)
    throw harmexError("sampling rate " + std::to_string(sampFreq) +
                      " Hz too high: correlogram rows hold " + std::to_string(kFeatureLagCapacity) +
                      " lags");
  const float fs = static_cast<float>(sampFreq);
  const float centre = (params.envLowFreq + params.envHighFreq) / fs;
  const float halfWidth = (params.envHighFreq - params.envLowFreq) / fs;
  const float transition = (params.envTransWidth + params.envTransWidth) / fs;
  envFilter = new filter(centre, halfWidth, transition, sampFreq, 0, settings.envFilterLength);
  for (int c = 0; c < kMaxChannel; ++c) {
    envAllocated[c] = 0;
    envelope[c] = nullptr;
  }
}

feature::~feature() {
  deleteFeature();
  delete envFilter;
}

void feature::newFeature() {
  numFrame = static_cast<int>(static_cast<long long>(numSample) * 100 / sampFreq);
  maxLag = (3 * sampFreq) / 200;
  frameLen = sampFreq / 50;
  fftOrder =
      static_cast<int>(std::ceil(std::log(static_cast<double>(frameLen + maxLag)) / std::log(2.0)));
  fftLen = static_cast<int>(std::pow(2.0, fftOrder));
  for (int c = 0; c < nChan; ++c) {
    envelope[c] = new float[numSample];
    envAllocated[c] = 1;
  }
  const int block = settings.correlogramBlockFrames;
  featureFrames = block > 0 && block < numFrame ? block : numFrame;
  featureFirstFrame = 0;
  // calloc: the store is zero-filled as the readers of unused lags and channels expect, and
  // pages no frame ever writes (rows beyond nChan) need not become resident.
  featureData = static_cast<frameFeature*>(std::calloc(featureFrames, sizeof(frameFeature)));
  if (featureData == nullptr && featureFrames > 0)
    throw harmexError("cannot allocate the feature store for " + std::to_string(featureFrames) +
                      " frames");
  crossData.assign(static_cast<size_t>(numFrame), frameCross{});
  featAllocated = 1;
}

void feature::deleteFeature() {
  for (int c = 0; c < nChan; ++c) {
    if (envAllocated[c] > 0 && envelope[c] != nullptr) {
      delete[] envelope[c];
      envelope[c] = nullptr;
    }
    envAllocated[c] = 0;
  }
  if (featAllocated > 0) {
    std::free(featureData);
    featureData = nullptr;
    featAllocated = 0;
    std::vector<frameCross>().swap(crossData);
  }
}

void feature::computeFeature(gammaToneFilterBank* filterBank, int numSample, int verbose) {
  this->numSample = numSample;
  deleteFeature();
  newFeature();

  if (verbose) progressText("Computing Envelope");
  std::vector<float> rectified(static_cast<size_t>(numSample));
  for (int c = 0; c < nChan; ++c) {
    progressDot(verbose, c, nChan, false);
    const float* response = filterBank->response[c];
    for (int n = 0; n < numSample; ++n) rectified[n] = response[n] > 0.0f ? response[n] : 0.0f;
    envFilter->filtering(rectified.data(), envelope[c], numSample);
  }
  if (verbose) progressText("\nAuto-correlation");

  for (int first = 0; first < numFrame; first += featureFrames) {
    const int count = std::min(featureFrames, numFrame - first);
    featureFirstFrame = first;
    for (int c = 0; c < nChan; ++c) {
      if (first == 0) progressDot(verbose, c, nChan, true);
      for (int j = first; j < first + count; ++j) {
        frameFeature& ff = frameRows(j);
        fftACF(envelope[c], j);
        std::memcpy(ff.envAcf[c], acfRe, sizeof(float) * maxLag);
        ff.envZeroCross[c] = zeroCross(acfRe, maxLag);
        fftACF(filterBank->response[c], j);
        std::memcpy(ff.acf[c], acfRe, sizeof(float) * maxLag);
        ff.acfZeroCross[c] = zeroCross(acfRe, maxLag);
      }
    }
    const bool holdsDebugFrame = first <= kDebugFrame && kDebugFrame < first + count;
    if (settings.writeDebugFiles && holdsDebugFrame) writeCorrelogramDebugFile();
    for (int j = first; j < first + count; ++j) {
      computeCross(j);
      const frameFeature& ff = frameRows(j);
      std::memcpy(crossData[j].crossCorr, ff.crossCorr, sizeof ff.crossCorr);
      std::memcpy(crossData[j].envCrossCorr, ff.envCrossCorr, sizeof ff.envCrossCorr);
    }
    framesReady(first, count);
  }
  if (settings.writeDebugFiles && numFrame <= kDebugFrame) writeCorrelogramDebugFile();
  if (settings.writeDebugFiles) writeCrossCorrDebugFile();

  for (int c = 0; c < nChan; ++c) {
    delete[] envelope[c];
    envelope[c] = nullptr;
    envAllocated[c] = 0;
  }
  if (verbose) progressFeatureText("\n", 1, 1);
}

void feature::fftACF(const float* signal, int frame) {
  for (int i = 0; i < fftLen; ++i) {
    acfRe[i] = 0.0f;
    acfIm[i] = 0.0f;
    winRe[i] = 0.0f;
    winIm[i] = 0.0f;
  }
  // Time-reversed segment: acfRe[i] is the sample i steps before the window's last sample;
  // winRe holds the window alone.
  const int lastSample = ((frame + 2) * frameLen) / 2 - 1;
  for (int i = 0; i < frameLen + maxLag; ++i) {
    const int idx = lastSample - i;
    if (idx < 0 || idx >= numSample) continue;
    acfRe[i] = signal[idx];
    if (i < frameLen) winRe[i] = signal[idx];
  }

  // Mean square of the window shifted l samples back, by a running update.
  const float len = static_cast<float>(frameLen);
  float energy = 0.0f;
  for (int i = 0; i < frameLen; ++i) energy += acfRe[i] * acfRe[i] / len;
  lagEnergy[0] = energy;
  for (int l = 1; l < maxLag; ++l) {
    const float enter = acfRe[l + frameLen - 1];
    const float leave = acfRe[l - 1];
    float e = lagEnergy[l - 1] + (enter - leave) * (enter + leave) / len;
    lagEnergy[l] = e < 0.0f ? 0.0f : e;
  }

  // A silent window has no defined normalisation: its row is 0 at every lag.
  const float e0 = lagEnergy[0];
  if (e0 == 0.0f) {
    for (int l = 0; l < maxLag; ++l) acfRe[l] = 0.0f;
    return;
  }

  fft(acfRe, acfIm, fftOrder, 1.0f);
  fft(winRe, winIm, fftOrder, 1.0f);
  for (int k = 0; k < fftLen; ++k) {
    const float re = acfRe[k] * winRe[k] + acfIm[k] * winIm[k];
    const float im = acfIm[k] * winRe[k] - acfRe[k] * winIm[k];
    acfRe[k] = re;
    acfIm[k] = im;
  }
  fft(acfRe, acfIm, fftOrder, -1.0f);

  const float scale = static_cast<float>(fftLen * frameLen);
  for (int l = 0; l < maxLag; ++l) {
    acfRe[l] = acfRe[l] / scale;
    const float product = e0 * lagEnergy[l];
    const float d = static_cast<float>(
        std::sqrt(static_cast<double>(product) + 1e-5 * static_cast<double>(e0)));
    acfRe[l] = acfRe[l] / (d / e0);
  }
}

void feature::framesReady(int /*first*/, int /*count*/) {}

void feature::computeCross(int frame) {
  frameFeature& ff = frameRows(frame);
  for (int c = 0; c + 1 < nChan; ++c) {
    ff.crossCorr[c] = rowCorrelation(ff.acf[c], ff.acf[c + 1], maxLag);
    ff.envCrossCorr[c] = rowCorrelation(ff.envAcf[c], ff.envAcf[c + 1], maxLag);
  }
  ff.crossCorr[nChan - 1] = 0.0f;
  ff.envCrossCorr[nChan - 1] = 0.0f;
}

void feature::writeCorrelogramDebugFile() const {
  const char* name = "test1.txt";
  std::FILE* f = openDebugFile(name);
  if (f == nullptr) return;
  if (numFrame > kDebugFrame) {
    const frameFeature& ff = frameRows(kDebugFrame);
    std::vector<float> line(static_cast<size_t>(nChan));
    for (int k = 1; k < maxLag; ++k) {
      for (int c = 0; c < nChan; ++c) line[c] = ff.acf[c][k];
      writeRow(f, line.data(), nChan);
    }
  }
  closeDebugFile(f, name);
}

void feature::writeCrossCorrDebugFile() const {
  const char* name = "test.txt";
  std::FILE* f = openDebugFile(name);
  if (f == nullptr) return;
  for (int j = 0; j < numFrame; ++j) writeRow(f, crossData[j].crossCorr, nChan);
  closeDebugFile(f, name);
}
