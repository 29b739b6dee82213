#include "features/feature.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "common/runtime.h"
#include "dsp/tool.h"
#include "features/row-kernels.h"

namespace {

/// Channels per progress dot.
constexpr int kChannelsPerDot = 16;
/// The frame whose correlogram "test1.txt" shows (the frame starting at 1 s).
constexpr int kDebugFrame = 100;

/// Progress after the done-th channel (from 1) of the envelope pass (a tenth of the work) has
/// finished: a dot at the 1st, 17th, 33rd ... channel.
void envelopeProgress(int verbose, int done, int nChan) {
  if (!verbose) return;
  progressFeatureText((done - 1) % kChannelsPerDot == 0 ? "." : "", done, 10 * nChan);
}

/// Progress after the done-th channel (from 1) of the autocorrelation pass has finished, in
/// whatever order the threads finish them: a dot at the 1st, 17th, 33rd ... channel, as many as
/// the pass has always printed.
void autocorrelationProgress(int verbose, int done, int nChan) {
  if (!verbose) return;
  progressFeatureText((done - 1) % kChannelsPerDot == 0 ? "." : "", nChan + 9 * done, 10 * nChan);
}

/// Half-wave rectified copy of x[0..n-1].
void rectify(const float* x, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = x[i] > 0.0f ? x[i] : 0.0f;
}

/// Buffers of one thread: a rectified response and the correlogram scratch of the envelope
/// and of the response.
struct channelWork {
  explicit channelWork(int numSample)
      : rectified(static_cast<size_t>(numSample)),
        envScratch(std::make_unique<correlogramScratch>()),
        respScratch(std::make_unique<correlogramScratch>()) {}
  std::vector<float> rectified;
  std::unique_ptr<correlogramScratch> envScratch;
  std::unique_ptr<correlogramScratch> respScratch;
};

/// Allocates before any thread starts, so that memory that cannot be had is reported (a
/// harmexError) rather than ending the run inside a thread.
template <typename Allocate>
auto allocateOrRefuse(const std::string& what, Allocate allocate) {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    throw harmexError("cannot allocate " + what);
  }
}

/// One work record per thread.
std::vector<std::unique_ptr<channelWork>> allocateWork(int threads, int numSample) {
  return allocateOrRefuse("the channel buffers for " + std::to_string(numSample) + " samples on " +
                              std::to_string(threads) + " threads",
                          [&] {
                            std::vector<std::unique_ptr<channelWork>> work;
                            for (int t = 0; t < threads; ++t)
                              work.push_back(std::make_unique<channelWork>(numSample));
                            return work;
                          });
}

/// Every channel's envelope over the whole signal: the rectified response through the
/// envelope band pass (the same on both paths).
std::vector<std::vector<float>> allocateEnvelopes(int nChan, int numSample) {
  return allocateOrRefuse("the envelopes of " + std::to_string(nChan) + " channels of " +
                              std::to_string(numSample) + " samples",
                          [&] {
                            return std::vector<std::vector<float>>(
                                static_cast<size_t>(nChan),
                                std::vector<float>(static_cast<size_t>(numSample)));
                          });
}

/// Rows and zero-crossing estimates of channel c for frames first..first+count-1, in order.
void channelRows(bool exact, const float* envelope, const float* response, int c,
                 const frameGeometry& g, int first, int count, frameFeature* rows, channelWork& w) {
  // Both estimates give the same values; the fast path's scans whole vectors.
  const auto halfPeriod = exact ? zeroCross : fastZeroCross;
  for (int j = first; j < first + count; ++j) {
    frameFeature& ff = rows[j - first];
    correlogramRow(exact, envelope, g, j, *w.envScratch, ff.envAcf[c]);
    ff.envZeroCross[c] = halfPeriod(ff.envAcf[c], g.maxLag);
    correlogramRow(exact, response, g, j, *w.respScratch, ff.acf[c]);
    ff.acfZeroCross[c] = halfPeriod(ff.acf[c], g.maxLag);
  }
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

/// Correlation of two correlogram rows a, b over n lags from their sums (of a, b, ab, aa, bb).
/// Only the means are divided by n; a product under the root that is not a positive normal
/// float (near-silent rows, whose single-precision sums underflow) gives 0 instead of an
/// unbounded quotient.
float correlationFromSums(float sa, float sb, float sab, float saa, float sbb, int n) {
  const float ma = sa / static_cast<float>(n);
  const float mb = sb / static_cast<float>(n);
  const float numerator = sab - ma * mb;
  const float product = (saa - ma * ma) * (sbb - mb * mb);
  if (!(std::isnormal(product) && product > 0.0f)) return 0.0f;
  return static_cast<float>(static_cast<double>(numerator) /
                            std::sqrt(1e-100 + static_cast<double>(product)));
}

/// The correlation with every sum in one scalar pass, lag by lag (the exact path).
float rowCorrelation(const float* a, const float* b, int n) {
  float sa = 0.0f, sb = 0.0f, sab = 0.0f, saa = 0.0f, sbb = 0.0f;
  for (int k = 0; k < n; ++k) {
    sa += a[k];
    sb += b[k];
    sab += a[k] * b[k];
    saa += a[k] * a[k];
    sbb += b[k] * b[k];
  }
  return correlationFromSums(sa, sb, sab, saa, sbb, n);
}

/// Adjacent-channel correlations of rows[0 .. nChan - 1] into out[0 .. nChan - 2] by the fast
/// path: each row's own sums once, vector sums throughout.
template <typename Row>
void fastAdjacentCorrelations(const Row* rows, int nChan, int n, float* out) {
  float ownSum = sum(rows[0], n);
  float ownSquares = dotProduct(rows[0], rows[0], n);
  for (int c = 0; c + 1 < nChan; ++c) {
    const float nextSum = sum(rows[c + 1], n);
    const float nextSquares = dotProduct(rows[c + 1], rows[c + 1], n);
    const float cross = dotProduct(rows[c], rows[c + 1], n);
    out[c] = correlationFromSums(ownSum, nextSum, cross, ownSquares, nextSquares, n);
    ownSum = nextSum;
    ownSquares = nextSquares;
  }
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
  const int threads = std::min(analysisThreads(), nChan);
  const std::vector<std::unique_ptr<channelWork>> work = allocateWork(threads, numSample);
  std::vector<std::vector<float>> envelopes = allocateEnvelopes(nChan, numSample);

  if (verbose) progressText("Computing Envelope");
  int channelsDone = 0;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int c = 0; c < nChan; ++c) {
    std::vector<float>& rectified = work[omp_get_thread_num()]->rectified;
    rectify(filterBank->response[c], rectified.data(), numSample);
    envFilter->filtering(rectified.data(), envelopes[c].data(), numSample);
    // One thread at a time, so that the percentage only rises.
#pragma omp critical(featureProgress)
    envelopeProgress(verbose, ++channelsDone, nChan);
  }
  if (verbose) progressText("\nAuto-correlation");

  // The rows of one block of frames at a time, channels in parallel; the later stages take
  // each block's cross-channel values and unit probabilities before the next replaces it.
  const frameGeometry g = geometry();
  channelsDone = 0;
  for (int first = 0; first < numFrame; first += featureFrames) {
    const int count = std::min(featureFrames, numFrame - first);
    featureFirstFrame = first;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int c = 0; c < nChan; ++c) {
      channelRows(settings.exact, envelopes[c].data(), filterBank->response[c], c, g, first, count,
                  featureData, *work[omp_get_thread_num()]);
      if (first == 0) {
#pragma omp critical(featureProgress)
        autocorrelationProgress(verbose, ++channelsDone, nChan);
      }
    }
    const bool holdsDebugFrame = first <= kDebugFrame && kDebugFrame < first + count;
    if (settings.writeDebugFiles && holdsDebugFrame) writeCorrelogramDebugFile();
#pragma omp parallel for schedule(static) num_threads(analysisThreads())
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
  if (verbose) progressFeatureText("\n", 1, 1);
}

frameGeometry feature::geometry() const {
  return frameGeometry{frameLen, maxLag, fftOrder, numSample};
}

void feature::framesReady(int /*first*/, int /*count*/) {}

void feature::computeCross(int frame) {
  frameFeature& ff = frameRows(frame);
  if (settings.exact) {
    for (int c = 0; c + 1 < nChan; ++c) {
      ff.crossCorr[c] = rowCorrelation(ff.acf[c], ff.acf[c + 1], maxLag);
      ff.envCrossCorr[c] = rowCorrelation(ff.envAcf[c], ff.envAcf[c + 1], maxLag);
    }
  } else {
    fastAdjacentCorrelations(ff.acf, nChan, maxLag, ff.crossCorr);
    fastAdjacentCorrelations(ff.envAcf, nChan, maxLag, ff.envCrossCorr);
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
