#include "programs/driver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "io/file-util.h"
#include "io/output-file.h"
#include "io/signal-input.h"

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
  TGroup = new voicedMask(params, settings.analysis);
}

int computeData(const programSettings& settings, const char* fileName, bool runEstimation) {
  int numSample = 0;
  Input = readSignal(fileName, settings.sampFreq, settings.normaliseInput, &numSample);
  const int numFrame = numSample / (TGroup->sampFreq / 100);
  std::printf("%d samples, %d frames\n", numSample, numFrame);
  TGroup->numFrame = numFrame;
  TGroup->newPitchPara();
  for (int c = 0; c < TGroup->nChan; ++c) AudiPery->filtering(Input, numSample, c);
  TGroup->computeFeature(AudiPery, numSample, 1);
  if (runEstimation) TGroup->dtmPitchMask();
  delete[] Input;
  Input = nullptr;
  return numFrame;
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
  for (int j = 0; j < TGroup->numFrame; ++j) {
    const frameFeature& ff = TGroup->featureData[j];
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

void SaveOutput(const char* outName, outputSet& outputs) {
  std::FILE* pf = outputs.open(outputName(outName, TGroup->nChan, ".pitch.dat"), "w");
  std::FILE* mf = outputs.open(outputName(outName, TGroup->nChan, ".mask.dat"), "w");
  std::fprintf(pf, "%d %d\n", TGroup->numContour, TGroup->numFrame);
  for (int i = 0; i < TGroup->numContour; ++i) {
    const contour& k = TGroup->contours[i];
    for (int j = 0; j < TGroup->numFrame; ++j) {
      std::fprintf(pf, "%d ", k.pitch[j]);
      if (k.pitch[j] > 0) {
        for (int c = 0; c < TGroup->nChan; ++c)
          std::fprintf(mf, "%6.4f ", static_cast<double>(k.masks[j][c]));
        std::fprintf(mf, "\n");
      }
    }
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
