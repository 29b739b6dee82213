#include "features/feature.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/parallel.h"
#include "common/progress.h"
#include "common/runtime.h"
#include "dsp/tool.h"
#include "features/row_kernels.h"
#include "periphery/input_conditioning.h"

namespace {

/// Channels per progress dot.
constexpr int kChannelsPerDot = 16;
/// The frame whose correlogram "test1.txt" shows (the frame starting at 1 s).
constexpr int kDebugFrame = 100;

/// Progress of the signal path. The dots of the envelope and autocorrelation stages are
/// printed as the channels finish their first block of frames (a dot at the 1st, 17th, 33rd
/// ... channel, in whatever order the threads finish them); the percentage counts the blocks
/// done, and within the first a tenth of each channel's share for its envelope and the rest
/// for its rows.
class featureProgress {
 public:
  featureProgress(int verbose, int nChan, int numBlock)
      : verbose_(verbose), nChan_(nChan), total_(10 * nChan * std::max(numBlock, 1)) {}
  void firstEnvelopeDone() { channelDone(1); }
  void firstRowsDone() { channelDone(9); }
  void blockDone(int blocks) {
    if (verbose_) progressFeatureText("", 10 * nChan_ * blocks, total_);
  }

 private:
  void channelDone(int weight) {
    if (!verbose_) return;
    // One thread at a time, so that the dots keep their count and the percentage only rises.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += weight;
    const bool dot = (channels_++ % nChan_) % kChannelsPerDot == 0;
    progressFeatureText(dot ? "." : "", done_, total_);
  }

  int verbose_;
  int nChan_;
  int total_;
  int done_ = 0;
  int channels_ = 0;  ///< stage steps of the first block done, both stages counted
  std::mutex mutex_;
};

/// A stretch of one signal held in memory: samples first() .. end() - 1, contiguous in a
/// buffer that is allocated once and grows only when a stretch outgrows it. Samples forgotten
/// at the front are moved out only when the room behind the kept ones runs out, so that
/// moving costs at most as much as writing the samples in the first place.
class sampleWindow {
 public:
  int first() const { return first_; }
  int end() const { return first_ + static_cast<int>(end_ - begin_); }
  /// Sample `sample` and those after it (first() <= sample <= end()).
  const float* at(int sample) const { return buffer_.data() + begin_ + (sample - first_); }
  /// Forgets the samples before `sample`.
  void dropBefore(int sample) {
    const int drop = std::clamp(sample - first_, 0, end() - first_);
    begin_ += static_cast<size_t>(drop);
    first_ += drop;
  }
  /// Room for count more samples at the end, to be written through the pointer returned.
  float* extend(int count) {
    const size_t needed = static_cast<size_t>(count);
    if (end_ + needed > buffer_.size()) {
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
      end_ -= begin_;
      begin_ = 0;
      if (end_ + needed > buffer_.size())
        buffer_.resize(std::max(2 * buffer_.size(), end_ + needed));
    }
    float* out = buffer_.data() + end_;
    end_ += needed;
    return out;
  }
  /// Allocates room for count samples.
  void reserve(int count) { buffer_.resize(static_cast<size_t>(count)); }

 private:
  std::vector<float> buffer_;
  size_t begin_ = 0;  ///< buffer_[begin_] is sample first_
  size_t end_ = 0;    ///< one past the last sample held
  int first_ = 0;
};

/// One channel on its way through the signal path: its response, from the filterbank run on
/// the input as far as needed (or from a response held whole), and its envelope, the
/// half-wave rectified response through the envelope band pass, made a block of the
/// overlap-save convolution at a time. Only the samples that frames still to come read are
/// kept.
struct channelSignal {
  const float* heldResponse = nullptr;  ///< null: the response is made from the input
  sampleWindow response;
  sampleWindow envelope;
  int nextBlock = 0;  ///< the envelope's next overlap-save block
};

/// Channels per group made together by the filterbank.
constexpr int kGroupChannels = gammaToneLanes::kLanes;

/// The channels of the signal path and, when they are made from the input, the filterbank's
/// recursions of each group of kGroupChannels channels.
struct signalPath {
  std::vector<channelSignal> channels;
  std::vector<std::unique_ptr<gammaToneLanes>> groups;

  int numGroup() const {
    return (static_cast<int>(channels.size()) + kGroupChannels - 1) / kGroupChannels;
  }
  /// Makes the responses of group g reach sample end (exclusive).
  void respondUpTo(int g, int end) {
    const int first = g * kGroupChannels;
    const int count = std::min(kGroupChannels, static_cast<int>(channels.size()) - first);
    const int length = end - channels[first].response.end();
    if (length <= 0) return;
    float* out[kGroupChannels];
    for (int c = 0; c < count; ++c) out[c] = channels[first + c].response.extend(length);
    if (!groups.empty()) {
      groups[g]->next(out, length);
      return;
    }
    for (int c = 0; c < count; ++c)
      std::memcpy(out[c], channels[first + c].heldResponse + (end - length),
                  sizeof(float) * static_cast<size_t>(length));
  }
};

/// Buffers of one thread: an overlap-save block and the correlogram scratch of the envelope
/// and of the response.
struct channelWork {
  explicit channelWork(int blockLength)
      : blockRe(static_cast<size_t>(blockLength)),
        blockIm(static_cast<size_t>(blockLength)),
        envScratch(std::make_unique<correlogramScratch>()),
        respScratch(std::make_unique<correlogramScratch>()) {}
  std::vector<float> blockRe;
  std::vector<float> blockIm;
  std::unique_ptr<correlogramScratch> envScratch;
  std::unique_ptr<correlogramScratch> respScratch;
  /// Whether the rows this worker writes were last read on other threads (prefetchForWriting).
  bool rowsReadElsewhere = false;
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
std::vector<std::unique_ptr<channelWork>> allocateWork(int threads, int blockLength) {
  return allocateOrRefuse("the channel buffers of " + std::to_string(threads) + " threads", [&] {
    std::vector<std::unique_ptr<channelWork>> work;
    for (int t = 0; t < threads; ++t) {
      work.push_back(std::make_unique<channelWork>(blockLength));
      work.back()->rowsReadElsewhere = threads > 1;
    }
    return work;
  });
}

/// The signal path of nChan channels for numSample samples of input (null: the responses
/// held in bank), its buffers reserved before any thread starts for what a block of frames
/// spanning blockSpan samples reads and at most two overlap-save blocks besides; the buffers
/// grow beyond that only if the estimate falls short.
signalPath allocateSignalPath(const gammaToneFilterBank& bank, int nChan, const float* input,
                              int numSample, int blockSpan, const filter& envFilter) {
  const int step = envFilter.blockStep();
  return allocateOrRefuse("the signal buffers of " + std::to_string(nChan) + " channels", [&] {
    signalPath path;
    path.channels.resize(static_cast<size_t>(nChan));
    for (int c = 0; c < nChan; ++c) {
      channelSignal& ch = path.channels[c];
      if (input == nullptr) ch.heldResponse = bank.response[c];
      ch.response.reserve(std::min(numSample, envFilter.fftLen + step + blockSpan));
      ch.envelope.reserve(std::min(numSample, step + blockSpan));
    }
    if (input != nullptr)
      for (int g = 0; g < path.numGroup(); ++g) {
        const int first = g * kGroupChannels;
        path.groups.push_back(std::make_unique<gammaToneLanes>(
            bank.filters + first, std::min(kGroupChannels, nChan - first), input, numSample));
      }
    return path;
  });
}

/// The response samples (from 0, exclusive end) that the envelope blocks making the envelope
/// reach sample end read.
int responseEndFor(int end, const filter& envFilter, int numSample) {
  const int step = envFilter.blockStep();
  const int blocks = (end + envFilter.order / 2 + step - 1) / step;
  return std::min(numSample, step * blocks);
}

/// Loads block b of the rectified response of ch into block (fftLen floats): samples
/// step * b - order + k, 0 outside the signal.
void loadRectifiedBlock(const channelSignal& ch, const filter& envFilter, int b, int numSample,
                        float* block) {
  const int step = envFilter.blockStep();
  const int firstSample = step * b - envFilter.order;
  const int begin = std::clamp(-firstSample, 0, envFilter.fftLen);
  const int end = std::clamp(numSample - firstSample, begin, envFilter.fftLen);
  std::fill(block, block + begin, 0.0f);
  const float* x = end > begin ? ch.response.at(firstSample + begin) - begin : nullptr;
  for (int k = begin; k < end; ++k) block[k] = x[k] > 0.0f ? x[k] : 0.0f;
  std::fill(block + end, block + envFilter.fftLen, 0.0f);
}

/// Appends the outputs of block b (out[k]: sample step * b - order / 2 + k) that lie in the
/// signal to the envelope of ch.
void appendEnvelope(channelSignal& ch, const filter& envFilter, int b, int numSample,
                    const float* out) {
  const int step = envFilter.blockStep();
  const int firstSample = step * b - envFilter.order / 2;
  const int begin = std::clamp(-firstSample, 0, step);
  const int end = std::clamp(numSample - firstSample, begin, step);
  std::memcpy(ch.envelope.extend(end - begin), out + begin,
              sizeof(float) * static_cast<size_t>(end - begin));
}

/// Makes the envelope of ch reach sample end (exclusive, at most numSample), a block of the
/// overlap-save convolution at a time (the same on both paths); its response reaches
/// responseEndFor(end) already.
void envelopeUpTo(channelSignal& ch, int end, const filter& envFilter, int numSample,
                  channelWork& w) {
  float* re = w.blockRe.data();
  float* im = w.blockIm.data();
  for (; ch.envelope.end() < end; ++ch.nextBlock) {
    const int b = ch.nextBlock;
    loadRectifiedBlock(ch, envFilter, b, numSample, re);
    std::fill(im, im + envFilter.fftLen, 0.0f);
    envFilter.convolveBlock(re, im);
    appendEnvelope(ch, envFilter, b, numSample, re);
  }
}

/// Asks for the cache line holding p in a writable state (on x86, where the compiler's
/// prefetch would only read it).
[[gnu::always_inline]] inline void prefetchLineForWriting(const char* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" ::"m"(*p));
#else
  __builtin_prefetch(p, 1);
#endif
}

/// Asks for the cache lines of n floats from row in a writable state before they are written.
/// A block's rows were last read by the threads that took their frames, often on other cores;
/// without it each row waits for its lines at its first read of what it has just written.
/// Inlined always: the compiler takes a call to a function of its own prefetches alone for one
/// without effect and leaves it out.
[[gnu::always_inline]] inline void prefetchForWriting(const float* row, int n) {
  const char* first = reinterpret_cast<const char*>(row);
  const char* last = reinterpret_cast<const char*>(row + n) - 1;
  constexpr int kLine = 64;
  for (const char* p = first; p < last; p += kLine) prefetchLineForWriting(p);
  prefetchLineForWriting(last);
}

/// Channel c's rows of frame ff, asked for before they are written.
[[gnu::always_inline]] inline void prefetchRowsForWriting(const frameFeature& ff, int c, int n) {
  prefetchForWriting(ff.envAcf[c], n);
  prefetchForWriting(ff.acf[c], n);
}

/// Rows and zero-crossing estimates of channel c for frames first..first+count-1, in order.
/// envelope and response start at sample `origin` of the signal; `shift` frames of the
/// signal start before it (origin = shift * frameLen / 2, shift even), so frame j of the
/// signal is frame j - shift of the stretch handed to the rows. The buffers are reused from
/// block to block with other samples, so the fast path's memory of the previous rows (half
/// windows and lag energies, keyed by buffer and frame) is forgotten first.
void channelRows(bool exact, const float* envelope, const float* response, int c,
                 const frameGeometry& g, int crossingLags, int shift, int first, int count,
                 frameFeature* rows, channelWork& w) {
  w.envScratch->forgetSignal();
  w.respScratch->forgetSignal();
  // Both estimates give the same values; the fast path's scans whole vectors.
  const auto halfPeriod = exact ? zeroCross : fastZeroCross;
  // On one thread no other core holds the lines.
  const bool prefetch = w.rowsReadElsewhere;
  if (prefetch && count > 0) prefetchRowsForWriting(rows[0], c, g.maxLag);
  for (int j = first; j < first + count; ++j) {
    frameFeature& ff = rows[j - first];
    if (prefetch && j + 1 < first + count) prefetchRowsForWriting(rows[j + 1 - first], c, g.maxLag);
    correlogramRow(exact, envelope, g, j - shift, *w.envScratch, ff.envAcf[c]);
    ff.envZeroCross[c] = halfPeriod(ff.envAcf[c], crossingLags);
    correlogramRow(exact, response, g, j - shift, *w.respScratch, ff.acf[c]);
    ff.acfZeroCross[c] = halfPeriod(ff.acf[c], crossingLags);
  }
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
      rowLags(0),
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
  // The default range's lags beyond 15 ms read as zeros, as the networks were trained; a
  // wider range computes its lags.
  const int hi = settings.lagRange.hi;
  rowLags = hi > kMaxPitchLag ? std::max(maxLag, hi + 1) : maxLag;
  frameLen = sampFreq / 50;
  fftOrder = static_cast<int>(
      std::ceil(std::log(static_cast<double>(frameLen + rowLags)) / std::log(2.0)));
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
  computeFeature(*filterBank, nullptr, numSample, verbose);
}

void feature::computeFeature(gammaToneFilterBank& bank, const float* input, int numSample,
                             int verbose) {
  this->numSample = numSample;
  debugCorrelogram.clear();
  deleteFeature();
  newFeature();
  std::vector<float> atLevel;
  if (input != nullptr)
    input = allocateOrRefuse("the scaled input", [&] {
      return inputAtLevel(input, numSample, settings.inputScale, atLevel);
    });
  markOscillatingFrames(input);
  const int threads = std::min(analysisThreads(), nChan);
  const std::vector<std::unique_ptr<channelWork>> work = allocateWork(threads, envFilter->fftLen);
  const int blockSpan = (featureFrames + 4) * frameLen / 2 + frameLen + rowLags;
  signalPath path = allocateSignalPath(bank, nChan, input, numSample, blockSpan, *envFilter);
  std::vector<channelSignal>& channels = path.channels;
  const int numBlock = (numFrame + featureFrames - 1) / std::max(featureFrames, 1);
  featureProgress progress(verbose, nChan, numBlock);

  // The rows of one block of frames at a time; the later stages take each block's
  // cross-channel values and unit probabilities before the next replaces it. Each block first
  // brings every channel's response and envelope as far as its frames read, then makes the
  // rows, and then forgets the samples that no later frame reads.
  const frameGeometry g = geometry();
  const int step = envFilter->blockStep();
  for (int first = 0; first < numFrame; first += featureFrames) {
    const int count = std::min(featureFrames, numFrame - first);
    const bool firstBlock = first == 0;
    featureFirstFrame = first;
    const int end = std::min(numSample, lastSampleOf(first + count - 1) + 1);
    const int origin = heldOriginOf(first);
    const int shift = 2 * origin / frameLen;
    const frameGeometry held{g.frameLen, g.maxLag, g.fftOrder, numSample - origin};
    const int nextOrigin = first + count < numFrame ? heldOriginOf(first + count) : numSample;
    const auto envelope = [&](int c, int worker) {
      envelopeUpTo(channels[c], end, *envFilter, numSample, *work[worker]);
      if (firstBlock) progress.firstEnvelopeDone();
    };
    const auto rows = [&](int c, int worker) {
      channelSignal& ch = channels[c];
      channelRows(settings.exact, ch.envelope.at(origin), ch.response.at(origin), c, held, maxLag,
                  shift, first, count, featureData, *work[worker]);
      ch.envelope.dropBefore(nextOrigin);
      ch.response.dropBefore(std::min(nextOrigin, step * ch.nextBlock - envFilter->order));
      if (firstBlock) progress.firstRowsDone();
    };
    const int responseEnd = responseEndFor(end, *envFilter, numSample);
    parallelFor(path.numGroup(), threads, [&](int gr, int) { path.respondUpTo(gr, responseEnd); });
    if (firstBlock) {
      // The first block in two stages, for the progress texts of the two.
      if (verbose) progressText("Computing Envelope");
      parallelFor(nChan, threads, envelope);
      if (verbose) progressText("\nAuto-correlation");
      parallelFor(nChan, threads, rows);
    } else {
      parallelFor(nChan, threads, [&](int c, int worker) {
        envelope(c, worker);
        rows(c, worker);
      });
    }
    const bool holdsDebugFrame = first <= kDebugFrame && kDebugFrame < first + count;
    if (settings.writeDebugFiles && holdsDebugFrame) keepDebugCorrelogram();
    parallelFor(count, analysisThreads(), [&](int i, int) {
      const int j = first + i;
      computeCross(j);
      const frameFeature& ff = frameRows(j);
      std::memcpy(crossData[j].crossCorr, ff.crossCorr, sizeof ff.crossCorr);
      std::memcpy(crossData[j].envCrossCorr, ff.envCrossCorr, sizeof ff.envCrossCorr);
    });
    framesReady(first, count);
    const int blocksDone = first / std::max(featureFrames, 1) + 1;
    progress.blockDone(blocksDone);
    if (settings.stepDone) settings.stepDone({analysisStep::features, blocksDone, numBlock});
  }
  if (verbose && numFrame == 0) {
    progressText("Computing Envelope");
    for (int c = 0; c < nChan; ++c) progress.firstEnvelopeDone();
    progressText("\nAuto-correlation");
  }
  if (verbose) progressFeatureText("\n", 1, 1);
}

int feature::lastSampleOf(int frame) const { return ((frame + 2) * frameLen) / 2 - 1; }

void feature::markOscillatingFrames(const float* input) {
  frameOscillates.clear();
  if (input == nullptr) return;
  frameOscillates.resize(static_cast<size_t>(numFrame));
  for (int j = 0; j < numFrame; ++j) {
    const int last = std::min(numSample - 1, lastSampleOf(j));
    const int first = std::max(0, lastSampleOf(j) - (frameLen + rowLags - 1));
    frameOscillates[j] = holdsOscillation(input + first, last - first + 1);
  }
}

int feature::heldOriginOf(int frame) const {
  const int segmentFirst = lastSampleOf(frame) - (frameLen + rowLags - 1);
  return std::max(0, segmentFirst) / frameLen * frameLen;
}

frameGeometry feature::geometry() const {
  return frameGeometry{frameLen, rowLags, fftOrder, numSample};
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

void feature::keepDebugCorrelogram() {
  const frameFeature& ff = frameRows(kDebugFrame);
  debugCorrelogram.resize(static_cast<size_t>(maxLag - 1) * nChan);
  for (int k = 1; k < maxLag; ++k)
    for (int c = 0; c < nChan; ++c)
      debugCorrelogram[static_cast<size_t>(k - 1) * nChan + c] = ff.acf[c][k];
}
