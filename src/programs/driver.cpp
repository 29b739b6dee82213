#include "programs/driver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "io/file-util.h"
#include "io/output-file.h"
#include "io/signal-input.h"
#include "programs/analysis.h"

float* Input = nullptr;
gammaToneFilterBank* AudiPery = nullptr;
voicedMask* TGroup = nullptr;

namespace {
// The ideal pitch track belongs to the driver; the analysis object only reads it.
int* idealPitchTrack = nullptr;
}  // namespace

featurePara makeFeaturePara(const programSettings& settings, int nChan) {
  const thresholdSet& t = nChan == 64    ? settings.thresholds64
                          : nChan == 128 ? settings.thresholds128
                                         : settings.thresholdsOther;
  featurePara p;
  p.gtPara = gammaTonePara{kLowCF, kHighCF, nChan, settings.sampFreq};
  p.envLowFreq = kEnvLowFreq;
  p.envHighFreq = kEnvHighFreq;
  p.envTransWidth = kEnvTransWidth;
  p.crossCorrThreshold = t.crossCorr;
  p.envCrossCorrThreshold = t.envCrossCorr;
  p.probThreshold = t.prob;
  return p;
}

namespace {

/// The whole argument as a decimal count; 0 (never accepted) for anything else: signs, blanks,
/// trailing characters and values beyond the int range included.
int wholeCount(const char* arg) {
  if (*arg < '0' || *arg > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(arg, &end, 10);
  if (errno != 0 || *end != '\0' || v > kMaxChannel) return 0;
  return static_cast<int>(v);
}

}  // namespace

int parseChannelCount(const programSettings& settings, const char* arg) {
  const int nChan = wholeCount(arg);
  const std::string refused =
      std::string(settings.name) + ": channel count '" + arg + "' not supported: use ";
  if (settings.networkCountsOnly) {
    if (nChan != 64 && nChan != 128) throw harmexError(refused + "64 or 128");
  } else if (nChan < 1 || nChan > kMaxChannel) {
    throw harmexError(refused + "1 to " + std::to_string(kMaxChannel));
  }
  return nChan;
}

void initialData(const programSettings& settings, int nChan) {
  const featurePara params = makeFeaturePara(settings, nChan);
  AudiPery = new gammaToneFilterBank(params.gtPara);
  analysisSettings analysis = settings.analysis;
  analysis.correlogramBlockFrames = kCorrelogramBlockFrames;
  TGroup = new voicedMask(params, analysis);
}

namespace {

/// One contour of a segmented run, in frame numbers of the whole signal: the frames from its
/// first to its last voiced frame.
struct joinedContour {
  int first;
  std::vector<int> lags;
  std::vector<float> masks;  ///< nChan values per voiced frame, in frame order
};

/// The results of the segments analysed so far, joined in frame order.
struct joinedResult {
  bool segmented = false;
  int numFrame = 0;
  std::vector<joinedContour> contours;
  std::vector<frameCross> cross;
};

joinedResult joined;

/// The contours of TGroup, with frame numbers shifted by firstFrame, appended to result.
void appendContours(joinedResult& result, int firstFrame) {
  const int nChan = TGroup->nChan;
  for (int i = 0; i < TGroup->numContour; ++i) {
    const contour& k = TGroup->contours[i];
    int first = TGroup->numFrame, last = -1;
    for (const frameSpan& run : k.storedRuns(TGroup->numFrame)) {
      for (int j = run.first; j < run.end; ++j) {
        if (k.pitch[j] == 0) continue;
        first = std::min(first, j);
        last = j;
      }
    }
    joinedContour out{firstFrame + (last < 0 ? 0 : first), {}, {}};
    for (int j = first; j <= last; ++j) {
      out.lags.push_back(k.pitch[j]);
      if (k.pitch[j] > 0) out.masks.insert(out.masks.end(), k.masks[j], k.masks[j] + nChan);
    }
    result.contours.push_back(std::move(out));
  }
}

/// Filters and analyses samples x[0..n-1] as a whole signal in TGroup. Returns its frames.
int analyseSignal(const float* x, int n, bool runEstimation) {
  return runAnalysis(*TGroup, *AudiPery, x, n, runEstimation, 1);
}

/// Mean square of each 10-ms frame of x.
std::vector<double> frameEnergies(const float* x, int n, int frameShift) {
  std::vector<double> e(static_cast<size_t>(n / frameShift), 0.0);
  for (size_t j = 0; j < e.size(); ++j) {
    double sum = 0.0;
    for (int i = 0; i < frameShift; ++i) {
      const double v = x[j * frameShift + i];
      sum += v * v;
    }
    e[j] = sum / frameShift;
  }
  return e;
}

}  // namespace

std::vector<int> segmentStarts(const float* x, int numSample, int sampFreq, int spanFrames) {
  const int shift = sampFreq / 100;
  const int numFrame = numSample / shift;
  std::vector<int> starts = {0};
  if (numFrame <= spanFrames) return starts;
  const std::vector<double> e = frameEnergies(x, numSample, shift);
  // prefix[j]: energy of frames 0..j-1, for the sums over quiet-stretch windows.
  std::vector<double> prefix(e.size() + 1, 0.0);
  for (size_t j = 0; j < e.size(); ++j) prefix[j + 1] = prefix[j] + e[j];
  const int half = kQuietStretchFrames / 2;
  const auto stretchEnergy = [&](int centre) {
    const int lo = std::max(0, centre - half);
    const int hi = std::min(numFrame, centre + half + 1);
    return prefix[hi] - prefix[lo];
  };
  int start = 0;
  while (numFrame - start > spanFrames) {
    int best = start + spanFrames;
    double quietest = stretchEnergy(best);
    for (int cut = start + spanFrames - 1; cut >= start + spanFrames / 2; --cut) {
      const double energy = stretchEnergy(cut);
      if (energy < quietest) {
        quietest = energy;
        best = cut;
      }
    }
    starts.push_back(best);
    start = best;
  }
  return starts;
}

namespace {

std::string memoryErrorLine;

/// Memory that cannot be had ends the run with one line instead of an abort.
[[noreturn]] void outOfMemory() {
  std::fflush(stdout);
  std::fputs(memoryErrorLine.c_str(), stderr);
  std::_Exit(kFailureExitStatus);
}

}  // namespace

int computeData(const programSettings& settings, const char* fileName, bool runEstimation) {
  memoryErrorLine =
      std::string(settings.name) + ": " + fileName + ": not enough memory for the analysis\n";
  std::set_new_handler(outOfMemory);
  int numSample = 0;
  Input = readSignal(fileName, settings.sampFreq, settings.normaliseInput, &numSample);
  const int numFrame = numSample / (TGroup->sampFreq / 100);
  std::printf("%d samples, %d frames\n", numSample, numFrame);
  analyseInSegments(Input, numSample, runEstimation, kAnalysisSpanFrames);
  delete[] Input;
  Input = nullptr;
  return numFrame;
}

void analyseInSegments(const float* x, int numSample, bool runEstimation, int spanFrames) {
  joined = joinedResult();
  const std::vector<int> starts = segmentStarts(x, numSample, TGroup->sampFreq, spanFrames);
  if (starts.size() == 1) {
    analyseSignal(x, numSample, runEstimation);
    return;
  }
  const int shift = TGroup->sampFreq / 100;
  int* const ideal = TGroup->idealPitch;
  const bool writeDebugFiles = TGroup->settings.writeDebugFiles;
  const int idealLength = TGroup->idealPitchLength;
  joined.segmented = true;
  for (size_t s = 0; s < starts.size(); ++s) {
    const int firstSample = starts[s] * shift;
    const int endSample = s + 1 < starts.size() ? starts[s + 1] * shift : numSample;
    if (ideal != nullptr) {
      TGroup->idealPitch = ideal + std::min(starts[s], idealLength);
      TGroup->idealPitchLength = std::max(0, idealLength - starts[s]);
    }
    // The correlogram debug file shows a frame of the first segment; the cross-channel one
    // is written for the joined frames below.
    TGroup->settings.writeDebugFiles = writeDebugFiles && s == 0;
    const int frames = analyseSignal(x + firstSample, endSample - firstSample, runEstimation);
    appendContours(joined, starts[s]);
    joined.cross.insert(joined.cross.end(), TGroup->crossData.begin(),
                        TGroup->crossData.begin() + frames);
    joined.numFrame += frames;
  }
  TGroup->settings.writeDebugFiles = writeDebugFiles;
  TGroup->idealPitch = ideal;
  TGroup->idealPitchLength = idealLength;
  if (writeDebugFiles) {
    std::swap(TGroup->crossData, joined.cross);
    std::swap(TGroup->numFrame, joined.numFrame);
    TGroup->writeCrossCorrDebugFile();
    std::swap(TGroup->crossData, joined.cross);
    std::swap(TGroup->numFrame, joined.numFrame);
  }
}

void loadIdealPitch(const char* fileName) {
  TGroup->useIdealPitch = 1;
  std::printf("\n");
  int length = 0;
  idealPitchTrack = readSignalAscii(fileName, &length);
  TGroup->idealPitch = idealPitchTrack;
  TGroup->idealPitchLength = length;
  std::printf("\n%d ideal pitch frames\n", length);
}

namespace {

void writeRows(std::FILE* f, bool envelope) {
  const std::vector<frameCross>& rows = joined.segmented ? joined.cross : TGroup->crossData;
  const int numFrame = joined.segmented ? joined.numFrame : TGroup->numFrame;
  for (int j = 0; j < numFrame; ++j) {
    const frameCross& ff = rows[j];
    const float* values = envelope ? ff.envCrossCorr : ff.crossCorr;
    for (int c = 0; c < TGroup->nChan; ++c) std::fprintf(f, "%f ", static_cast<double>(values[c]));
    std::fprintf(f, "\n");
  }
}

}  // namespace

void writeCorrelationDumps(const char* outCorr, const char* outEvCorr, outputSet& outputs) {
  writeRows(outputs.open(outputName(outCorr, TGroup->nChan, ".dat"), "wb"), false);
  writeRows(outputs.open(outputName(outEvCorr, TGroup->nChan, ".dat"), "wb"), true);
}

void writeCorrelationDumps(const char* outCorr, const char* outEvCorr) {
  outputSet outputs;
  writeCorrelationDumps(outCorr, outEvCorr, outputs);
  outputs.commit();
}

namespace {

/// Writes "0 " count times.
void writeUnvoiced(std::FILE* f, int count) {
  static const std::string zeros = [] {
    std::string z;
    for (int i = 0; i < 4096; ++i) z += "0 ";
    return z;
  }();
  for (; count > 0; count -= 4096)
    std::fwrite(zeros.data(), 1, 2 * static_cast<size_t>(std::min(count, 4096)), f);
}

}  // namespace

void SaveOutput(const char* outName, outputSet& outputs) {
  const int nChan = TGroup->nChan;
  joinedResult whole;
  if (!joined.segmented) {
    appendContours(whole, 0);
    whole.numFrame = TGroup->numFrame;
  }
  const joinedResult& r = joined.segmented ? joined : whole;
  std::FILE* pf = outputs.open(outputName(outName, nChan, ".pitch.dat"), "w");
  std::FILE* mf = outputs.open(outputName(outName, nChan, ".mask.dat"), "w");
  std::fprintf(pf, "%d %d\n", static_cast<int>(r.contours.size()), r.numFrame);
  for (const joinedContour& k : r.contours) {
    const int length = static_cast<int>(k.lags.size());
    writeUnvoiced(pf, length > 0 ? k.first : r.numFrame);
    const float* m = k.masks.data();
    for (int lag : k.lags) {
      std::fprintf(pf, "%d ", lag);
      if (lag <= 0) continue;
      for (int c = 0; c < nChan; ++c) std::fprintf(mf, "%6.4f ", static_cast<double>(m[c]));
      std::fprintf(mf, "\n");
      m += nChan;
    }
    if (length > 0) writeUnvoiced(pf, r.numFrame - k.first - length);
    std::fprintf(pf, "\n");
  }
}

void SaveOutput(const char* outName) {
  outputSet outputs;
  SaveOutput(outName, outputs);
  outputs.commit();
}

void refuseUnwritableOutputs(const std::vector<const char*>& bases) {
  for (const char* base : bases) refuseUnwritableOutputDirectory(base);
}

namespace {

/// Scales Input to an RMS of 1000 by the float factor 1000 / rms (these two readers multiply by
/// the factor where the signal reader divides by rms); a signal of RMS 0 is left as it is.
void normaliseInput(int n) {
  const float rms = signalRms(Input, n);
  if (!(rms > 0.0f)) return;
  const float factor = 1000.0f / rms;
  for (int i = 0; i < n; ++i) Input[i] = Input[i] * factor;
}

}  // namespace

int readInput(const char* fileName) {
  std::FILE* f = std::fopen(fileName, "rb");
  if (f == nullptr) throw cannotOpenInput(fileName);
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  const int n = static_cast<int>(bytes / 4);
  Input = new float[n > 0 ? n : 1];
  std::fseek(f, 0, SEEK_SET);
  const size_t got = std::fread(Input, 4, static_cast<size_t>(n), f);
  std::fclose(f);
  if (got != static_cast<size_t>(n)) {
    delete[] Input;
    Input = nullptr;
    throw harmexError(std::string(fileName) + ": read " + std::to_string(got) + " of " +
                      std::to_string(n) + " samples");
  }
  normaliseInput(n);
  return n;
}

int readInput2(const char* fileName) {
  const std::vector<float> values = readTextFloats(fileName);
  const int n = static_cast<int>(values.size());
  Input = new float[n > 0 ? n : 1];
  for (int i = 0; i < n; ++i) Input[i] = values[i];
  normaliseInput(n);
  return n;
}

void releaseAnalysis() {
  delete AudiPery;
  AudiPery = nullptr;
  delete TGroup;
  TGroup = nullptr;
  delete[] idealPitchTrack;
  idealPitchTrack = nullptr;
}
