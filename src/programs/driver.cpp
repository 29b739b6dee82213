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
#include "io/file_util.h"
#include "io/fixed_text.h"
#include "io/output_file.h"
#include "io/signal_input.h"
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

int computeData(const programSettings& settings, const char* fileName, bool runEstimation,
                resultWriter* results) {
  memoryErrorLine =
      std::string(settings.name) + ": " + fileName + ": not enough memory for the analysis\n";
  std::set_new_handler(outOfMemory);
  int numSample = 0;
  Input = readSignal(fileName, settings.sampFreq, settings.normaliseInput, &numSample);
  const int numFrame = numSample / (TGroup->sampFreq / 100);
  std::printf("%d samples, %d frames\n", numSample, numFrame);
  analyseInSegments(Input, numSample, runEstimation, kAnalysisSpanFrames, results);
  delete[] Input;
  Input = nullptr;
  return numFrame;
}

void analyseInSegments(const float* x, int numSample, bool runEstimation, int spanFrames,
                       resultWriter* results) {
  analyseSegments(*TGroup, *AudiPery, x, numSample, runEstimation, spanFrames, 1,
                  [&](int firstFrame) {
                    if (results != nullptr) results->addSegment(*TGroup, firstFrame);
                  });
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

void writeRows(std::FILE* f, const voicedMask& analysis, bool envelope) {
  for (int j = 0; j < analysis.numFrame; ++j) {
    const frameCross& ff = analysis.crossData[j];
    writeFixedLine(f, envelope ? ff.envCrossCorr : ff.crossCorr, analysis.nChan, 6);
  }
}

}  // namespace

resultWriter::resultWriter(outputSet& outputs, int nChan, const char* outName, const char* outCorr,
                           const char* outEvCorr)
    : nChan_(nChan) {
  if (outCorr != nullptr) {
    corr_ = outputs.open(outputName(outCorr, nChan, ".dat"), "wb");
    envCorr_ = outputs.open(outputName(outEvCorr, nChan, ".dat"), "wb");
  }
  if (outName != nullptr) {
    pitch_ = outputs.open(outputName(outName, nChan, ".pitch.dat"), "w");
    mask_ = outputs.open(outputName(outName, nChan, ".mask.dat"), "w");
  }
}

void resultWriter::addSegment(const voicedMask& analysis, int firstFrame) {
  if (corr_ != nullptr) {
    writeRows(corr_, analysis, false);
    writeRows(envCorr_, analysis, true);
  }
  numFrame_ = firstFrame + analysis.numFrame;
  if (mask_ == nullptr) return;
  for (int i = 0; i < analysis.numContour; ++i) {
    const contour& k = analysis.contours[i];
    int first = analysis.numFrame, last = -1;
    for (const frameSpan& run : k.storedRuns(analysis.numFrame)) {
      for (int j = run.first; j < run.end; ++j) {
        if (k.pitch[j] == 0) continue;
        first = std::min(first, j);
        last = j;
      }
    }
    joinedContour out{firstFrame + (last < 0 ? 0 : first), {}};
    for (int j = first; j <= last; ++j) {
      out.lags.push_back(k.pitch[j]);
      if (k.pitch[j] <= 0) continue;
      writeFixedLine(mask_, k.masks[j], nChan_, 4, 6);
    }
    contours_.push_back(std::move(out));
  }
}

void resultWriter::finish() {
  if (pitch_ == nullptr) return;
  std::fprintf(pitch_, "%d %d\n", static_cast<int>(contours_.size()), numFrame_);
  for (const joinedContour& k : contours_) {
    const int length = static_cast<int>(k.lags.size());
    writeUnvoiced(pitch_, length > 0 ? k.first : numFrame_);
    for (int lag : k.lags) std::fprintf(pitch_, "%d ", lag);
    if (length > 0) writeUnvoiced(pitch_, numFrame_ - k.first - length);
    std::fprintf(pitch_, "\n");
  }
}

void writeCorrelationDumps(const char* outCorr, const char* outEvCorr, outputSet& outputs) {
  resultWriter results(outputs, TGroup->nChan, nullptr, outCorr, outEvCorr);
  results.addSegment(*TGroup, 0);
}

void writeCorrelationDumps(const char* outCorr, const char* outEvCorr) {
  outputSet outputs;
  writeCorrelationDumps(outCorr, outEvCorr, outputs);
  outputs.commit();
}

void SaveOutput(const char* outName, outputSet& outputs) {
  resultWriter results(outputs, TGroup->nChan, outName, nullptr, nullptr);
  results.addSegment(*TGroup, 0);
  results.finish();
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
