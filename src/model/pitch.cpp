#include "model/pitch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/runtime.h"
#include "dsp/tool.h"
#include "model/fast_net.h"
#include "model/single_unit_kernel.h"

namespace {

/// Every stored probability starts as "not computed".
constexpr float kNotComputed = -2.0f;
/// Score arrays of the pitch searches are indexed directly by lag.
constexpr int kScoreCapacity = 664;
constexpr int kMaxMultiUnitInputs =
    static_cast<int>(sizeof(multiUnitNet::inWeight) / sizeof(multiUnitNet::inWeight[0]));

/// Bytes of one stored weight.
constexpr long kWeightBytes = 4;

[[noreturn]] void refuseSize(const std::string& name, long expected, long long size) {
  const std::string found = size % kWeightBytes == 0
                                ? std::to_string(size / kWeightBytes) + " floats"
                                : std::to_string(size) + " bytes (not whole floats)";
  throw harmexError(name + ": wrong size: expected " + std::to_string(expected) +
                    " floats, found " + found);
}

/// Reads a whole network file; refuses one that cannot be opened, is not a regular file
/// (a device or FIFO could be endless) or does not hold exactly `expected` floats. The size
/// is checked before reading, and at most one byte more than expected is read, in case the
/// file grows meanwhile.
std::vector<unsigned char> readWholeFile(const char* name, long expected) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) throw cannotOpenInput(name);
  struct closer {
    std::FILE* f;
    ~closer() { std::fclose(f); }
  } closeAtEnd{f};
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
    throw harmexError(std::string(name) + ": not a regular file");
  const long long expectedBytes = static_cast<long long>(expected) * kWeightBytes;
  if (static_cast<long long>(st.st_size) != expectedBytes) refuseSize(name, expected, st.st_size);
  std::vector<unsigned char> bytes(static_cast<size_t>(expectedBytes) + 1);
  errno = 0;
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  if (std::ferror(f) != 0)
    throw harmexError(std::string(name) +
                      ": read error: " + std::strerror(errno != 0 ? errno : EIO));
  if (static_cast<long long>(got) != expectedBytes) refuseSize(name, expected, got);
  bytes.resize(got);
  return bytes;
}

/// Decodes consecutive little-endian IEEE floats, whatever the byte order of the host; a
/// weight that is not finite is refused naming the file and its 1-based position.
class floatReader {
 public:
  floatReader(const std::vector<unsigned char>& bytes, const char* name)
      : bytes_(bytes), name_(name) {}
  float next() {
    const unsigned char* b = &bytes_[pos_];
    pos_ += kWeightBytes;
    const std::uint32_t bits =
        static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value))
      throw harmexError(std::string(name_) + ": weight " + std::to_string(pos_ / kWeightBytes) +
                        " (byte offset " + std::to_string(pos_ - kWeightBytes) +
                        ") is not a finite number");
    return value;
  }

 private:
  const std::vector<unsigned char>& bytes_;
  const char* name_;
  size_t pos_ = 0;
};

/// Autocorrelation ratio at a lag; a silent row (lag-0 value 0) has ratio 0.
float correlationRatio(float atLag, float atZero) { return atZero == 0.0f ? 0.0f : atLag / atZero; }

/// (lag + 1) / (1e-10 + zero-crossing interval) / 2, in double, rounded to float.
float harmonicRatio(int lag, float zeroCross) {
  const double lagPlusOne = static_cast<double>(static_cast<float>(lag + 1));
  return static_cast<float>(lagPlusOne / (1e-10 + static_cast<double>(zeroCross)) / 2.0);
}

/// Nearest integer in float: the truncated value, one up when the remainder is at least 0.5
/// (harmonic ratios are never negative).
float nearestInteger(float value) {
  float n = std::trunc(value);
  if (value - n >= 0.5f) n = n + 1.0f;
  return n;
}

/// harmNear * scale in double, rounded to float and capped at 1.
float scaledHarmonic(float harmNear, double scale) {
  const float scaled = static_cast<float>(static_cast<double>(harmNear) * scale);
  return scaled > 1.0f ? 1.0f : scaled;
}

}  // namespace

int multiUnitHalfWidth(int nChan) { return nChan == 128 ? 8 : 4; }

int multiUnitInputCount(int nChan) { return 10 * multiUnitHalfWidth(nChan) + 5; }

int multiUnitBlockFloats(int nChan) { return 2 * multiUnitInputCount(nChan) + 5; }

networkFileNames networkFilesFor(int nChan) {
  if (nChan == 64) return {"net.SU.64.dat", "net.MU.64.dat", "net.twoCF.64.dat"};
  return {"su.dat", "mu.8.2.dat", "maskToPitch.simple.dat"};
}

pitchMask::pitchMask(featurePara params, analysisSettings settings)
    : feature(params, settings),
      pitchParaAllocated(0),
      numContour(0),
      unitProb(nullptr),
      unitProbEvaluations(0),
      probabilitiesComplete(false) {
  if (!settings.loadNetworks) return;
  const networkFileNames names = networkFilesFor(nChan);
  const std::string su = locateNetworkFile(names.singleUnit);
  const std::string mu = locateNetworkFile(names.multiUnit);
  const std::string twoCF = locateNetworkFile(names.twoCandidate);
  readNet(su.c_str(), mu.c_str(), twoCF.c_str());
}

pitchMask::~pitchMask() {
  if (pitchParaAllocated > 0) deletePitchPara();
}

// The files store each block's hidden biases before its output weights, unlike the records:
// the values are mapped field by field.
void pitchMask::readNet(const char* suFile, const char* muFile, const char* twoCFFile) {
  {
    const std::vector<unsigned char> bytes =
        readWholeFile(suFile, static_cast<long>(nChan) * kSingleUnitBlockFloats);
    floatReader in(bytes, suFile);
    for (int c = 0; c < nChan; ++c) {
      singleUnitNet& net = suNet[c];
      for (int i = 0; i < 6; ++i)
        for (int h = 0; h < 5; ++h) net.inWeight[i][h] = in.next();
      for (int h = 0; h < 5; ++h) net.hidBias[h] = in.next();
      for (int h = 0; h < 5; ++h) net.outWeight[h] = in.next();
      net.outBias = in.next();
    }
  }
  {
    const int nIn = multiUnitInputCount(nChan);
    const std::vector<unsigned char> bytes =
        readWholeFile(muFile, static_cast<long>(nChan) * multiUnitBlockFloats(nChan));
    floatReader in(bytes, muFile);
    for (int c = 0; c < nChan; ++c) {
      multiUnitNet& net = muNet[c];
      for (int i = 0; i < nIn; ++i) {
        net.inWeight[i][0] = in.next();
        net.inWeight[i][1] = in.next();
      }
      for (int h = 0; h < 2; ++h) net.hidBias[h] = in.next();
      for (int h = 0; h < 2; ++h) net.outWeight[h] = in.next();
      net.outBias = in.next();
    }
  }
  {
    const std::vector<unsigned char> bytes =
        readWholeFile(twoCFFile, static_cast<long>(kTwoCandidateBlocks) * kTwoCandidateBlockFloats);
    floatReader in(bytes, twoCFFile);
    for (int k = 1; k <= kTwoCandidateBlocks; ++k) {
      twoCandidateNet& net = twoCFNet[k];
      for (int i = 0; i < 2; ++i)
        for (int h = 0; h < 3; ++h) net.inWeight[i][h] = in.next();
      for (int h = 0; h < 3; ++h) net.hidBias[h] = in.next();
      for (int h = 0; h < 3; ++h) net.outWeight[h] = in.next();
      net.outBias = in.next();
    }
  }
  networksLoaded = true;
  muLayer.clear();
}

void pitchMask::newPitchPara(bool withProbabilities) {
  if (pitchParaAllocated > 0) deletePitchPara();
  if (withProbabilities) {
    const size_t entries = static_cast<size_t>(numFrame) * nChan * kProbLagCapacity;
    unitProb = new float[entries];
    if (!networksLoaded) std::fill(unitProb, unitProb + entries, kNotComputed);
  }
  unitProbEvaluations = 0;
  probabilitiesComplete = false;
  muLayer.clear();
  searchMemo.clear();
  rowMemo.clear();
  numContour = 0;
  contours.clear();
  contours.resize(kInitialContourRecords);
  pitchParaAllocated = 1;
}

void pitchMask::deletePitchPara() {
  delete[] unitProb;
  unitProb = nullptr;
  for (int k = 0; k < static_cast<int>(contours.size()); ++k) deleteContour(k);
  contours.clear();
  pitchParaAllocated = 0;
}

namespace {

constexpr int kPage = frameWindow<int>::kPageSize;

/// Runs of frames [0, numFrame) over whole pages p (of kPage frames), firstPage <= p <
/// endPage, with stored(p).
template <class Stored>
std::vector<frameSpan> pageRuns(int firstPage, int endPage, int numFrame, Stored stored) {
  std::vector<frameSpan> runs;
  for (int p = std::max(firstPage, 0); p < endPage; ++p) {
    if (!stored(p)) continue;
    const int first = p * kPage;
    if (first >= numFrame) break;
    const int end = std::min(first + kPage, numFrame);
    if (!runs.empty() && runs.back().end == first)
      runs.back().end = end;
    else
      runs.push_back({first, end});
  }
  return runs;
}

/// The frame runs of the pages where either lag window is stored.
std::vector<frameSpan> lagRuns(const frameWindow<int>& a, const frameWindow<int>& b, int numFrame) {
  return pageRuns(std::min(a.firstPage(), b.firstPage()), std::max(a.pageCount(), b.pageCount()),
                  numFrame, [&](int p) { return a.pageStored(p) || b.pageStored(p); });
}

}  // namespace

// Reliable flags are stored at frame + 1: frame page p holds flags of reliable pages p and p + 1.
std::vector<frameSpan> contour::storedRuns(int numFrame) const {
  const int firstPage = std::min({pitch.firstPage(), prevPitch.firstPage(),
                                  reliable.firstPage() - 1, masks.pages().firstPage()});
  const int endPage = std::max(
      {pitch.pageCount(), prevPitch.pageCount(), reliable.pageCount(), masks.pages().pageCount()});
  return pageRuns(firstPage, endPage, numFrame, [this](int p) {
    return pitch.pageStored(p) || prevPitch.pageStored(p) || reliable.pageStored(p) ||
           reliable.pageStored(p + 1) || masks.pages().pageStored(p);
  });
}

void contour::release() {
  pitch.release();
  prevPitch.release();
  reliable.release();
  masks.release();
}

void contour::releaseZeroPages(int first, int end) {
  if (end <= first) return;
  const int firstPage = first / kPage;
  const int lastPage = (end - 1) / kPage;
  pitch.releaseZeroPages(firstPage, lastPage);
  prevPitch.releaseZeroPages(firstPage, lastPage);
  reliable.releaseZeroPages(firstPage, lastPage + 1);
  masks.pages().releaseZeroPages(firstPage, lastPage);
}

void pitchMask::newContour(int k) { contours[k].release(); }

void pitchMask::deleteContour(int k) { contours[k].release(); }

void pitchMask::ensureContourRecords(int count) {
  while (static_cast<int>(contours.size()) < count) contours.push_back(contour{});
}

// Removing contour k moves every later contour down one record, with these rules per frame:
// the receiving record takes the lag of the moving one and, where that lag is not 0, its mask
// row; where only the receiving record had a lag its row becomes 0; where neither had one the
// receiving record keeps its row. It keeps its prevPitch and reliable flags too, and the last
// record keeps all its contents.
//
// Records take pages over instead of copying them: record j - 1 takes record j's lag table and
// its voiced mask pages, and record j keeps, at the frames where its own lag is 0, its own mask
// rows: the only part of it the next step reads besides its lags, which it then finds in
// record j - 1. Only pages where the moving record's lag changes within the page need rows
// exchanged. The last move copies, as the last record stays as it is.
void pitchMask::removeContour(int k) {
  const int last = numContour - 1;
  for (int j = k + 1; j <= last; ++j) {
    contour& to = contours[j - 1];
    contour& from = contours[j];
    to.startFrame = from.startFrame;
    to.endFrame = from.endFrame;
    if (j == last) {
      copyLastContour(to, from, j == k + 1 ? to.pitch : contours[j - 2].pitch);
    } else {
      std::swap(to.pitch, from.pitch);
      takeOverContour(to, from, j == k + 1 ? from.pitch : contours[j - 2].pitch);
    }
  }
  numContour = numContour - 1;
}

// The moved record's lags are already in `to`; the receiving record's lags are `toLags`.
void pitchMask::takeOverContour(contour& to, contour& from, const frameWindow<int>& toLags) {
  const frameWindow<int>& lags = to.pitch;
  frameWindow<maskRow>& toRows = to.masks.pages();
  frameWindow<maskRow>& fromRows = from.masks.pages();
  const size_t rowBytes = sizeof(float) * static_cast<size_t>(nChan);
  for (const frameSpan& run : lagRuns(lags, toLags, numFrame)) {
    for (int p = run.first / kPage; p * kPage < run.end; ++p) {
      const int* moving = lags.storedPage(p);
      const int* staying = toLags.storedPage(p);
      if (moving == nullptr) {
        clearVoicedRows(toRows, p, staying);
      } else if (std::all_of(moving, moving + kPage, [](int lag) { return lag > 0; })) {
        toRows.swapPage(p, fromRows);
      } else {
        exchangeUnvoicedRows(toRows, fromRows, p, moving, staying, rowBytes);
      }
      to.prevPitch.releaseZeroPages(p, p);
      to.reliable.releaseZeroPages(p, p + 1);
    }
  }
}

// Rows of the page where `lags` (stored) are not 0 become 0; a page left all 0 is freed.
void pitchMask::clearVoicedRows(frameWindow<maskRow>& rows, int page, const int* lags) {
  maskRow* values = rows.storedPage(page);
  if (values == nullptr) return;
  if (std::all_of(lags, lags + kPage, [](int lag) { return lag > 0; })) {
    rows.releasePage(page);
    return;
  }
  for (int i = 0; i < kPage; ++i)
    if (lags[i] > 0) std::fill(values[i].v, values[i].v + nChan, 0.0f);
  rows.releaseZeroPages(page, page);
}

// The mask rows of one page where the moving lags (stored) are partly 0. With most frames
// voiced the pages change hands and the unvoiced rows go back: `from` keeps its rows there and
// `to` gets its own, 0 where it had a lag. Otherwise the pages stay and the voiced rows are
// copied over. Pages left all 0 are freed.
void pitchMask::exchangeUnvoicedRows(frameWindow<maskRow>& to, frameWindow<maskRow>& from, int page,
                                     const int* moving, const int* staying, size_t rowBytes) {
  const int voiced =
      static_cast<int>(std::count_if(moving, moving + kPage, [](int lag) { return lag > 0; }));
  const bool exchange = 2 * voiced > kPage;
  if (exchange) to.swapPage(page, from);
  if (to.storedPage(page) == nullptr && from.storedPage(page) == nullptr) return;
  maskRow* a = &to.at(page * kPage);
  maskRow* b = &from.at(page * kPage);
  for (int i = 0; i < kPage; ++i) {
    if (moving[i] > 0) {
      if (!exchange) std::memcpy(a[i].v, b[i].v, rowBytes);
      continue;
    }
    if (exchange) std::swap_ranges(a[i].v, a[i].v + nChan, b[i].v);
    if (staying != nullptr && staying[i] > 0) std::memset(a[i].v, 0, rowBytes);
  }
  to.releaseZeroPages(page, page);
  from.releaseZeroPages(page, page);
}

// The plain copy of the last record into the one before, whose own lags are `toLags` (they may
// be its own window, which is replaced only at the end).
void pitchMask::copyLastContour(contour& to, const contour& from, const frameWindow<int>& toLags) {
  for (const frameSpan& run : lagRuns(from.pitch, toLags, numFrame)) {
    for (int i = run.first; i < run.end; ++i) {
      if (from.pitch[i] > 0) {
        float* row = to.masks.row(i);
        const float* source = from.masks[i];
        for (int c = 0; c < nChan; ++c) row[c] = source[c];
      } else if (toLags[i] > 0) {
        to.masks.clearRow(i, nChan);
      }
    }
    to.prevPitch.releaseZeroPages(run.first / kPage, (run.end - 1) / kPage);
    to.reliable.releaseZeroPages(run.first / kPage, (run.end - 1) / kPage + 1);
    to.masks.pages().releaseZeroPages(run.first / kPage, (run.end - 1) / kPage);
  }
  to.pitch.assign(from.pitch);
}

void singleUnitInputs(float acfLag, float acf0, float envAcfLag, float envAcf0, float acfZeroCross,
                      float envZeroCross, int lag, int nChan, float in[kSingleUnitInputs]) {
  const float corrRatio = correlationRatio(acfLag, acf0);
  const float envRatio = correlationRatio(envAcfLag, envAcf0);

  const float harm = harmonicRatio(lag, acfZeroCross);
  const float envHarm = harmonicRatio(lag, envZeroCross);
  const float harmNear = nearestInteger(harm);
  const float envHarmNear = nearestInteger(envHarm);
  const float harmDev = std::fabs(harm - harmNear);
  const float envHarmDev = std::fabs(envHarm - envHarmNear);
  float harmScaled = scaledHarmonic(harmNear, 0.05);
  float envHarmScaled = scaledHarmonic(envHarmNear, 0.1);

  // A harmonic number of 0 (zero-crossing period far above the lag) is coded as 2; the
  // 128-channel input layout keeps 0 for the envelope.
  const bool layout128 = nChan == 128;
  if (harmScaled == 0.0f) harmScaled = 2.0f;
  if (!layout128 && envHarmScaled == 0.0f) envHarmScaled = 2.0f;

  if (layout128) {
    const float v[kSingleUnitInputs] = {corrRatio,  envRatio,   harmDev,
                                        envHarmDev, harmScaled, envHarmScaled};
    std::memcpy(in, v, sizeof v);
  } else {
    const float v[kSingleUnitInputs] = {corrRatio, harmDev,    harmScaled,
                                        envRatio,  envHarmDev, envHarmScaled};
    std::memcpy(in, v, sizeof v);
  }
}

float evalSingleUnitNet(const singleUnitNet& net, const float in[kSingleUnitInputs]) {
  return singleUnitNetWith(net, in, sigmoid);
}

// The two hidden sums run side by side, each in input order.
float evalMultiUnitNet(const multiUnitNet& net, const float* in, int nIn) {
  return multiUnitNetWith(net, in, nIn, sigmoid);
}

float evalTwoCandidateNet(const twoCandidateNet& net, float diff, float x1) {
  float out = net.outBias;
  for (int h = 0; h < 3; ++h) {
    const float a = net.hidBias[h] + diff * net.inWeight[0][h] + x1 * net.inWeight[1][h];
    out = out + sigmoid(a) * net.outWeight[h];
  }
  return sigmoid(out);
}

int lagRatioClass(int lagA, int lagB) {
  const int lo = lagA < lagB ? lagA : lagB;
  const int hi = lagA < lagB ? lagB : lagA;
  const double ratio = static_cast<double>(static_cast<float>(hi) / static_cast<float>(lo));
  if (ratio > 1.8 && ratio < 2.2) return 1;
  if (ratio > 2.8 && ratio < 3.2) return 2;
  if ((ratio > 3.8 && ratio < 4.2) || (ratio > 4.7 && ratio < 5.3) || (ratio > 5.7 && ratio < 6.3))
    return 3;
  return 0;
}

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
    for (int lag = kMinPitchLag; lag <= kMaxPitchLag; ++lag) fill(c, lag);
  }
  return evaluations;
}

// The units of a channel go through its network together, a vector of lags at a time.
long pitchMask::fastFrameProbabilities(int frame) {
  const frameFeature& fd = frameRows(frame);
  long evaluations = 0;
  for (int c = 0; c < nChan; ++c) {
    const unitRows rows{fd.acf[c], fd.envAcf[c], fd.acfZeroCross[c], fd.envZeroCross[c]};
    evaluations += fillChannelProbabilities(suNet[c], rows, nChan, &prob(frame, c, 0));
  }
  return evaluations;
}

// Frames are independent: each thread fills whole frames, so the values do not depend on the
// thread count.
void pitchMask::framesReady(int first, int count) {
  if (!networksLoaded || unitProb == nullptr) return;
  long evaluations = 0;
#pragma omp parallel for schedule(static) num_threads(analysisThreads()) reduction(+ : evaluations)
  for (int f = first; f < first + count; ++f) {
    markFrameNotComputed(f);
    evaluations += frameProbabilities(f);
  }
  unitProbEvaluations += evaluations;
  if (first + count == numFrame) markProbabilitiesComplete();
}

void pitchMask::markFrameNotComputed(int frame) {
  float* first = &prob(frame, 0, 0);
  std::fill(first, first + static_cast<size_t>(nChan) * kProbLagCapacity, kNotComputed);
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
  float in[kMaxMultiUnitInputs];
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
      if (!(static_cast<double>(m[c]) < -0.99)) in[r + c] = unitProbAt(frame, c, lag);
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
    } else if (static_cast<double>(k.masks[fr][chan]) >= -0.99) {
      const int lag = k.pitch[fr];
      if (probabilitiesComplete) {
        const float* p = &prob(fr, cFirst, lag);
        for (int c = cFirst; c < cEnd; ++c, p += kProbLagCapacity) in[r + c] = *p;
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
  for (int c = 0; c < nChan; ++c, p += kProbLagCapacity) row[c] = *p;
}

// The inputs of multiUnitProb, gathered once for all channels: row r holds the probabilities
// of frame - 2 + r at that frame's lag, and its gate per channel whether the row enters that
// channel's inputs. The own frame's row is gated per neighbour instead, by zeroing the values
// of units below -0.99 (unless they are taken as open); rows beyond the contour repeat the row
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
        if (static_cast<double>(m[c]) < -0.99) buf.gated[c + w] = 0.0f;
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
          for (int c = 0; c < nChan; ++c)
            buf.gates[r][c] = static_cast<double>(m[c]) >= -0.99 ? 1.0f : 0.0f;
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

int pitchMask::scoreMaskedUnits(int frame, const float* mask, int lo, int hi, float* score,
                                unitContribution contribution, float threshold) {
  if (probabilitiesComplete)
    return scoreMaskedRows(&prob(frame, 0, lo), kProbLagCapacity, mask, nChan, hi - lo + 1,
                           contribution, threshold, score + lo);
  for (int l = lo; l <= hi; ++l) score[l] = 0.0f;
  int n = 0;
  for (int c = 0; c < nChan; ++c) {
    if (!(mask[c] > 0.0f)) continue;
    ++n;
    for (int l = lo; l <= hi; ++l)
      score[l] = score[l] + contributionOf(contribution, threshold, unitProbOnDemand(frame, c, l));
  }
  return n;
}

int pitchMask::maskToPitchML2(int frame, const float* mask, int lo, int hi) {
  float score[kScoreCapacity];
  // The score only ever holds whole counts from +0, so adding 0 to it changes nothing.
  const int n =
      scoreMaskedUnits(frame, mask, lo, hi, score, unitContribution::countAbove, probThreshold);
  if (n == 0) return 0;
  int best = lo;
  float max = score[lo];
  for (int l = lo + 1; l <= hi; ++l) {
    if (score[l] > max) {
      max = score[l];
      best = l;
    }
  }
  return best;
}

// The best mean probability over lo..hi-1, then local peaks within 0.1 of it challenge the
// best through the two-candidate comparison. score[lo] and score[hi] stay unnormalised sums,
// so they are the neighbours that the peaks at lo+1 and hi-1 must exceed.
// With every probability computed the result depends only on the frame, the set of active
// channels and the lags, so repeated searches (a contour's frames in pass after pass) are
// answered from the frame's memo.
int pitchMask::maskToPitchMAP(int frame, const float* mask, int lo, int hi) {
  if (std::none_of(mask, mask + nChan, [](float v) { return v > 0.0f; })) return 0;
  if (!probabilitiesComplete || searchMemo.size() != static_cast<size_t>(numFrame))
    return searchMaskMAP(frame, mask, lo, hi);
  searchKey key{};
  key.lo = lo;
  key.hi = hi;
  for (int c = 0; c < nChan; ++c)
    if (mask[c] > 0.0f) key.active[c / 64] |= std::uint64_t{1} << (c % 64);
  frameSearches& memo = searchMemo[frame];
  for (const searchResult& r : memo.results)
    if (r.key == key) return r.lag;
  const int lag = searchMaskMAP(frame, mask, lo, hi);
  memo.results[memo.next] = {key, lag};
  memo.next = (memo.next + 1) % kSearchMemoWays;
  return lag;
}

int pitchMask::searchMaskMAP(int frame, const float* mask, int lo, int hi) {
  float score[kScoreCapacity];
  const int n = scoreMaskedUnits(frame, mask, lo, hi, score, unitContribution::probability, 0.0f);
  if (n == 0) return 0;

  float max = score[lo] / n;
  int best = lo;
  for (int l = lo + 1; l <= hi - 1; ++l) {
    score[l] = score[l] / n;
    if (score[l] > max) {
      max = score[l];
      best = l;
    }
  }

  for (int l = lo + 1; l <= hi - 1; ++l) {
    const bool challenger = score[l] > score[l - 1] && score[l] > score[l + 1] &&
                            static_cast<double>(score[l]) > static_cast<double>(max) - 0.1;
    if (!challenger) continue;
    if (l > best) {
      if (compareTwoCandidateMAP(frame, mask, best, l) > 0.0f) best = l;
    } else if (l < best) {
      if (compareTwoCandidateMAP(frame, mask, l, best) < 0.0f) best = l;
    }
  }
  return best;
}

// Near-integer lag ratios go to the class's network on the mean difference of the
// probabilities; other pairs are decided by the summed difference, signed so that a positive
// result favours the larger lag.
float pitchMask::compareTwoCandidateMAP(int frame, const float* mask, int lagA, int lagB) {
  const int lo = lagA < lagB ? lagA : lagB;
  const int hi = lagA < lagB ? lagB : lagA;
  float diff = 0.0f;
  const float x1 = static_cast<float>(lo) / 300.0f;
  float count = 0.0f;
  for (int c = 0; c < nChan; ++c) {
    if (!(mask[c] > 0.0f)) continue;
    count = count + 1.0f;
    const float pLo = unitProbAt(frame, c, lo);
    const float pHi = unitProbAt(frame, c, hi);
    diff = diff + (pLo - pHi);
  }

  const int ratioClass = lagRatioClass(lo, hi);
  if (ratioClass == 0) return -diff;
  if (count > 0.0f) diff = diff / count;
  return evalTwoCandidateNet(twoCFNet[ratioClass], diff, x1);
}
