#include "programs/driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

int parseChannelCount(const programSettings& settings, const char* arg) {
  const int nChan = std::atoi(arg);
  if (settings.networkCountsOnly) {
    if (nChan != 64 && nChan != 128) {
      std::fprintf(stderr, "%s: channel count '%s' not supported: use 64 or 128\n", settings.name,
                   arg);
      std::exit(kInputErrorExitStatus);
    }
  } else if (nChan < 1 || nChan > kMaxChannel) {
    std::fprintf(stderr, "%s: channel count '%s' not supported: use 1 to %d\n", settings.name, arg,
                 kMaxChannel);
    std::exit(kInputErrorExitStatus);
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
    const frameCross& ff = TGroup->crossData[j];
    const float* values = envelope ? ff.envCrossCorr : ff.crossCorr;
    for (int c = 0; c < TGroup->nChan; ++c) std::fprintf(f, "%f ", static_cast<double>(values[c]));
    std::fprintf(f, "\n");
  }
}

}  // namespace

void writeCorrelationDumps(const char* outCorr, const char* outEvCorr) {
  const std::string corrName = outputName(outCorr, TGroup->nChan, ".dat");
  const std::string envName = outputName(outEvCorr, TGroup->nChan, ".dat");
  {
    outputFile corr(corrName, "wb");
    writeRows(corr.stream(), false);
    corr.close();
  }
  outputFile env(envName, "wb");
  writeRows(env.stream(), true);
  env.close();
}

void SaveOutput(const char* outName) {
  outputFile pitchFile(outputName(outName, TGroup->nChan, ".pitch.dat"), "w");
  outputFile maskFile(outputName(outName, TGroup->nChan, ".mask.dat"), "w");
  std::FILE* pf = pitchFile.stream();
  std::FILE* mf = maskFile.stream();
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
  pitchFile.close();
  maskFile.close();
}

namespace {

[[noreturn]] void cannotOpen(const char* fileName) {
  std::printf("Can not open input file %s.\n", fileName);
  std::exit(kInputErrorExitStatus);
}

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
  if (f == nullptr) cannotOpen(fileName);
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  const int n = static_cast<int>(bytes / 4);
  Input = new float[n > 0 ? n : 1];
  std::fseek(f, 0, SEEK_SET);
  const size_t got = std::fread(Input, 4, static_cast<size_t>(n), f);
  std::fclose(f);
  if (got != static_cast<size_t>(n)) {
    std::fprintf(stderr, "%s: read %zu of %d samples\n", fileName, got, n);
    std::exit(kInputErrorExitStatus);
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
