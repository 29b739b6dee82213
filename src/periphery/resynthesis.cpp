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

std::vector<float> reversed(std::vector<float> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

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

/// Weight of one channel at sample n (may lie outside the signal): the two overlapping
/// periodic Hann windows of length 2 hop that cover n, each scaled by its frame's weight.
/// The windows sum to 1, so equal weights pass the response unchanged.
float sampleWeight(const std::vector<float>& weights, int nChan, int chan, int numFrame, int hop,
                   long n) {
  const long later = n >= 0 ? n / hop : -((-n + hop - 1) / hop);    // floor(n / hop)
  const double phase = static_cast<double>(n - later * hop) / hop;  // in [0, 1)
  const double wLater = 0.5 - 0.5 * std::cos(M_PI * phase);
  auto frameWeight = [&](long j) {
    const long clamped = std::min<long>(std::max<long>(j, 0), numFrame - 1);
    return static_cast<double>(weights[clamped * nChan + chan]);
  };
  return static_cast<float>(frameWeight(later) * wLater + frameWeight(later - 1) * (1.0 - wLater));
}

}  // namespace

std::vector<float> contourWeights(const harmexResult& result, const std::vector<int>& contours) {
  std::vector<float> w(static_cast<size_t>(result.numFrame) * result.nChan, 0.0f);
  for (int i : contours)
    for (size_t u = 0; u < w.size(); ++u) w[u] = std::max(w[u], std::min(1.0f, result.masks[i][u]));
  return w;
}

maskResynthesiser::maskResynthesiser(int nChan, int sampFreq)
    : bank_(gammaTonePara{kLowCF, kHighCF, nChan, sampFreq}),
      hop_(frameStepSamples(sampFreq)),
      pad_(sampFreq / 2),
      passGain_(summedPowerGain(bank_)) {}

void maskResynthesiser::addChannel(int chan, const std::vector<float>& padded,
                                   const std::vector<float>& weights, int numFrame,
                                   std::vector<double>* sum) const {
  const int len = static_cast<int>(padded.size());
  gammaToneFilter& filter = *bank_.filters[chan];
  std::vector<float> response(len);
  filter.filtering(padded.data(), len, response.data());
  for (int m = 0; m < len; ++m)
    response[m] *= sampleWeight(weights, bank_.nChan, chan, numFrame, hop_, m - pad_);
  // Filtering the time-reversed weighted response and reversing the result applies the
  // filter's conjugate: the channel's phase and group delay cancel.
  const std::vector<float> backward = reversed(response);
  std::vector<float> twice(len);
  filter.filtering(backward.data(), len, twice.data());
  for (int m = 0; m < len; ++m) (*sum)[m] += twice[len - 1 - m];
}

std::vector<float> maskResynthesiser::run(const std::vector<float>& signal,
                                          const std::vector<float>& weights, int numFrame) const {
  const int n = static_cast<int>(signal.size());
  std::vector<float> out(n, 0.0f);
  if (numFrame <= 0 || n == 0) return out;
  std::vector<float> padded(n + 2 * pad_, 0.0f);
  std::copy(signal.begin(), signal.end(), padded.begin() + pad_);
  std::vector<double> sum(padded.size(), 0.0);
  for (int c = 0; c < bank_.nChan; ++c) addChannel(c, padded, weights, numFrame, &sum);
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(sum[i + pad_] / passGain_);
  return out;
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
