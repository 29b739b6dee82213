#include "periphery/resynthesis.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/capacity.h"
#include "common/error.h"
#include "dsp/tool.h"
#include "io/output_file.h"
#include "programs/settings.h"

namespace {

/// Band over which the summed power response is averaged into the pass gain, Hz; the
/// response is flat there for 64 and 128 channels.
constexpr double kGainBandLow = 200.0;
constexpr double kGainBandHigh = 4000.0;
/// log2 of the FFT length of the impulse responses (8192 points, 0.5 s at 16000 Hz).
constexpr int kGainFftOrder = 13;
/// libsndfile writes floats in [-1, 1) to 16-bit PCM.
constexpr double kFullScale = 32768.0;

/// Mean over the gain band of sum_c |H_c(f)|^2, from each filter's impulse response.
double summedPowerGain(const gammaToneFilterBank& bank) {
  const int len = 1 << kGainFftOrder;
  int maxDelay = 0;
  for (int c = 0; c < bank.nChan; ++c) maxDelay = std::max(maxDelay, bank.filters[c]->delay);
  std::vector<float> impulse(len, 0.0f);
  impulse[std::min(len - 1, maxDelay + 1)] = 1.0f;
  const double binHz = static_cast<double>(bank.sampFreq) / len;
  const int first = static_cast<int>(std::ceil(kGainBandLow / binHz));
  const int last = std::min(len / 2, static_cast<int>(std::floor(kGainBandHigh / binHz)));
  std::vector<double> power(last + 1, 0.0);
  std::vector<float> re(len), im(len);
  for (int c = 0; c < bank.nChan; ++c) {
    bank.filters[c]->filtering(impulse.data(), len, re.data());
    std::fill(im.begin(), im.end(), 0.0f);
    fft(re.data(), im.data(), kGainFftOrder, 1.0f);
    for (int k = first; k <= last; ++k)
      power[k] += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
  }
  double sum = 0.0;
  for (int k = first; k <= last; ++k) sum += power[k];
  return last >= first ? sum / (last - first + 1) : 1.0;
}

/// Impulse-response level, relative to its peak, below which a filter's tail no longer counts:
/// far below float resolution, so that cutting it there changes no output sample.
constexpr double kNegligibleTail = 1e-15;
/// Most output samples the resyntheses of one batch accumulate together.
constexpr long kBatchOutputs = 8000000;

/// Samples after which a fourth-order gammatone's impulse response, about n^3 / 6 decay^n,
/// stays below kNegligibleTail of its peak (27 / (6 e^3) / ln(1 / decay)^3), its group
/// delay included.
long negligibleTailOf(const gammaToneFilter& f) {
  const double rate = -std::log(static_cast<double>(f.decay));
  const double peak = 27.0 / (6.0 * std::exp(3.0) * rate * rate * rate);
  long n = static_cast<long>(3.0 / rate) + 1;
  while (std::log(static_cast<double>(n) * n * n / 6.0) - n * rate >=
         std::log(kNegligibleTail * peak))
    ++n;
  return n + f.delay;
}

/// Frame weights of channel chan over frames [first, end): the largest positive mask value
/// among the contours, at most 1; 0 where none is positive.
std::vector<float> unionOfMasks(const harmexResult& result, const std::vector<int>& contours,
                                int chan, int first, int end) {
  std::vector<float> w(static_cast<size_t>(std::max(0, end - first)), 0.0f);
  for (int i : contours) {
    const resultContour& k = result.contours[i];
    for (int j = std::max(k.first, first); j < std::min(k.end(), end); ++j)
      w[j - first] = std::max(w[j - first], std::min(1.0f, k.maskAt(j, result.nChan)[chan]));
  }
  return w;
}

/// The frames [*first, *end) of contour k where some channel's mask value is positive.
void weightedFrames(const resultContour& k, int nChan, int* first, int* end) {
  *first = k.end();
  *end = k.first;
  for (int j = k.first; j < k.end(); ++j) {
    const float* m = k.maskAt(j, nChan);
    if (std::none_of(m, m + nChan, [](float v) { return v > 0.0f; })) continue;
    *first = std::min(*first, j);
    *end = j + 1;
  }
}

}  // namespace

/// Weights of one channel per frame: w[j - first] for the frames [first, first + w.size()),
/// 0 elsewhere; frames before 0 or from numFrame on take those of frame 0 and numFrame - 1.
struct maskResynthesiser::frameWeights {
  int first = 0;
  int numFrame = 0;
  std::vector<float> w;

  double at(long j) const {
    const long clamped = std::min<long>(std::max<long>(j, 0), numFrame - 1);
    const long k = clamped - first;
    return k >= 0 && k < static_cast<long>(w.size()) ? static_cast<double>(w[k]) : 0.0;
  }
  /// Weight at signal sample n (may lie outside the signal): the two overlapping periodic
  /// Hann windows of length 2 hop that cover n, each scaled by its frame's weight. The
  /// windows sum to 1, so equal weights pass the response unchanged.
  float atSample(long n, int hop) const {
    const long later = n >= 0 ? n / hop : -((-n + hop - 1) / hop);    // floor(n / hop)
    const double phase = static_cast<double>(n - later * hop) / hop;  // in [0, 1)
    const double wLater = 0.5 - 0.5 * std::cos(M_PI * phase);
    return static_cast<float>(at(later) * wLater + at(later - 1) * (1.0 - wLater));
  }
};

/// The padded positions a resynthesis reads and writes: its weighted response may be nonzero
/// in [in0, in1); it keeps the output of [out0, out1).
struct maskResynthesiser::window {
  long in0, in1, out0, out1;
};

/// A contour of runEach: its frames with a positive mask value, its window and its output.
struct maskResynthesiser::pending {
  int contour;
  int first, end;  ///< frames
  window w;
  std::vector<double> sum;  ///< output positions [w.out0, w.out1)
};

maskResynthesiser::maskResynthesiser(int nChan, int sampFreq)
    : bank_(gammaTonePara{kLowCF, kHighCF, nChan, sampFreq}),
      hop_(frameStepSamples(sampFreq)),
      pad_(sampFreq / 2),
      passGain_(summedPowerGain(bank_)) {
  for (int c = 0; c < nChan; ++c) tail_.push_back(negligibleTailOf(*bank_.filters[c]));
}

void maskResynthesiser::forward(int chan, const std::vector<float>& signal, long start, long from,
                                long to, float* out) const {
  gammaToneFilter f = *bank_.filters[chan];
  f.initFilter();
  const long n = static_cast<long>(signal.size());
  const auto input = [&](long m) { return m >= pad_ && m - pad_ < n ? signal[m - pad_] : 0.0f; };
  // Output m is read before input m + delay enters: the response is advanced by the delay.
  for (long m = start; m < start + f.delay; ++m) f.oneStep(input(m));
  for (long m = start; m < to; ++m) {
    if (m >= from) out[m - from] = f.gain * f.stateRe[3];
    f.oneStep(input(m + f.delay));
  }
}

// Filtering the time-reversed weighted response and reversing the result applies the
// filter's conjugate: the channel's phase and group delay cancel. The pass runs from the
// window's end down, where the weighted response is 0 and the filter at rest, to the output's
// start or to where the response to the window's first sample has died away.
void maskResynthesiser::addBackward(int chan, const float* y, long y0, const frameWeights& weights,
                                    const window& w, double* sum) const {
  gammaToneFilter f = *bank_.filters[chan];
  f.initFilter();
  const auto weighted = [&](long m) {
    if (m < w.in0 || m >= w.in1) return 0.0f;
    return y[m - y0] * weights.atSample(m - pad_, hop_);
  };
  const long top = w.in1 + f.delay;
  const long stop = std::max(w.out0, w.in0 - tail_[chan]);
  for (long m = top - 1; m > top - 1 - f.delay; --m) f.oneStep(weighted(m));
  for (long m = top - 1; m >= stop; --m) {
    if (m < w.out1) sum[m - w.out0] += f.gain * f.stateRe[3];
    f.oneStep(weighted(m - f.delay));
  }
}

std::vector<float> maskResynthesiser::run(const std::vector<float>& signal,
                                          const harmexResult& result,
                                          const std::vector<int>& contours) const {
  const long n = static_cast<long>(signal.size());
  std::vector<float> out(n, 0.0f);
  if (result.numFrame <= 0 || n == 0) return out;
  const long len = n + 2L * pad_;
  const window w{0, len, pad_, pad_ + n};
  std::vector<float> y(len);
  std::vector<double> sum(n, 0.0);
  frameWeights weights;
  weights.numFrame = result.numFrame;
  for (int c = 0; c < bank_.nChan; ++c) {
    weights.w = unionOfMasks(result, contours, c, 0, result.numFrame);
    forward(c, signal, 0, 0, len, y.data());
    addBackward(c, y.data(), 0, weights, w, sum.data());
  }
  for (long i = 0; i < n; ++i) out[i] = static_cast<float>(sum[i] / passGain_);
  return out;
}

void maskResynthesiser::runBatch(const std::vector<float>& signal, const harmexResult& result,
                                 std::vector<pending>& batch, long from, long to) const {
  std::vector<float> y(static_cast<size_t>(to - from));
  frameWeights weights;
  weights.numFrame = result.numFrame;
  for (int c = 0; c < bank_.nChan; ++c) {
    forward(c, signal, std::max(0L, from - tail_[c]), from, to, y.data());
    for (pending& p : batch) {
      if (p.w.in1 <= p.w.in0) continue;
      weights.first = p.first;
      weights.w = unionOfMasks(result, {p.contour}, c, p.first, p.end);
      addBackward(c, y.data(), from, weights, p.w, p.sum.data());
    }
  }
}

void maskResynthesiser::runEach(const std::vector<float>& signal, const harmexResult& result,
                                const std::vector<int>& contours,
                                const std::function<void(int, const std::vector<float>&)>& done,
                                long batchSamples) const {
  const long n = static_cast<long>(signal.size());
  const long len = n + 2L * pad_;
  const long longestTail = *std::max_element(tail_.begin(), tail_.end());
  std::vector<pending> all;
  for (int i : contours) {
    const resultContour& k = result.contours[i];
    pending p{i, 0, 0, {}, {}};
    weightedFrames(k, result.nChan, &p.first, &p.end);
    if (p.end <= p.first) {
      // Nothing to resynthesise: an empty window where the contour lies, so that it is
      // reported among its neighbours.
      const long at = std::min(len, static_cast<long>(k.first) * hop_ + pad_);
      p.w = {at, at, at, at};
    } else {
      // Weighted samples: the Hann windows of the frames, and beyond the signal's ends the
      // weights of its first and last frame.
      const long lo = p.first == 0 ? -pad_ : static_cast<long>(p.first) * hop_;
      const long hi = p.end >= result.numFrame ? n + pad_ : (static_cast<long>(p.end) + 1) * hop_;
      p.w.in0 = std::max(0L, lo + pad_);
      p.w.in1 = std::min(len, hi + pad_);
      p.w.out0 = std::max(static_cast<long>(pad_), p.w.in0 - longestTail);
      p.w.out1 = std::min(pad_ + n, p.w.in1 + longestTail);
    }
    all.push_back(std::move(p));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const pending& a, const pending& b) { return a.w.in0 < b.w.in0; });
  std::vector<float> out(n, 0.0f);
  for (size_t k = 0; k < all.size();) {
    std::vector<pending> batch;
    const long from = all[k].w.in0;
    long to = all[k].w.in1, outputs = 0;
    do {
      pending& p = all[k];
      to = std::max(to, p.w.in1);
      outputs += p.w.out1 - p.w.out0;
      p.sum.assign(p.w.out1 - p.w.out0, 0.0);
      batch.push_back(std::move(p));
      ++k;
    } while (k < all.size() && std::max(to, all[k].w.in1) - from <= batchSamples &&
             outputs + (all[k].w.out1 - all[k].w.out0) <= kBatchOutputs);
    if (to > from) runBatch(signal, result, batch, from, to);
    std::stable_sort(batch.begin(), batch.end(),
                     [](const pending& a, const pending& b) { return a.contour < b.contour; });
    for (pending& p : batch) {
      std::fill(out.begin(), out.end(), 0.0f);
      for (long m = p.w.out0; m < p.w.out1; ++m)
        out[m - pad_] = static_cast<float>(p.sum[m - p.w.out0] / passGain_);
      done(p.contour, out);
      p.sum = std::vector<double>();
    }
  }
}

namespace {

/// libsndfile's access to an output file's stream (written in order but for the header, which
/// is completed at the end).
sf_count_t streamLength(void* f) {
  std::FILE* out = static_cast<std::FILE*>(f);
  const off_t at = ftello(out);
  if (at < 0 || fseeko(out, 0, SEEK_END) != 0) return -1;
  const off_t length = ftello(out);
  return fseeko(out, at, SEEK_SET) == 0 ? length : -1;
}
sf_count_t streamSeek(sf_count_t offset, int whence, void* f) {
  std::FILE* out = static_cast<std::FILE*>(f);
  return fseeko(out, offset, whence) == 0 ? ftello(out) : -1;
}
sf_count_t streamRead(void*, sf_count_t, void*) { return 0; }
sf_count_t streamWrite(const void* data, sf_count_t bytes, void* f) {
  return static_cast<sf_count_t>(
      std::fwrite(data, 1, static_cast<size_t>(bytes), static_cast<std::FILE*>(f)));
}
sf_count_t streamTell(void* f) { return ftello(static_cast<std::FILE*>(f)); }

}  // namespace

void writeWav(const std::string& fileName, const std::vector<float>& samples, int sampFreq) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = sampFreq;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  outputFile out(fileName, "wb");
  SF_VIRTUAL_IO io = {streamLength, streamSeek, streamRead, streamWrite, streamTell};
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, out.stream());
  if (sf == nullptr)
    failOn(fileName, std::string("cannot create WAV file: ") + sf_strerror(nullptr));
  std::vector<double> scaled(samples.size());
  long clipped = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i] / kFullScale;
    if (v >= 1.0 || v < -1.0) ++clipped;
    scaled[i] = std::min(std::max(v, -1.0), 32767.0 / kFullScale);
  }
  const sf_count_t wrote =
      sf_write_double(sf, scaled.data(), static_cast<sf_count_t>(scaled.size()));
  const bool failed = wrote != static_cast<sf_count_t>(scaled.size());
  const std::string why = sf_strerror(sf);
  if (sf_close(sf) != 0 || failed) {
    out.finish();  // a failed write of the stream (a full disk) says why
    failOn(fileName, "cannot write WAV file: " + why);
  }
  out.close();
  if (clipped > 0)
    std::fprintf(stderr, "%s: %ld samples clipped at full scale\n", fileName.c_str(), clipped);
}
