#include "programs/analysis.h"

#include <sys/stat.h>

#include <memory>

#include "estimation/voicedMask.h"
#include "periphery/gammaTone.h"
#include "programs/driver.h"

namespace {

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string findNetworkFileIn(const char* name, const networkSource& networks) {
  const std::string found = findNetworkFile(name);
  if (fileExists(found)) return found;
  for (const std::string& dir : networks.extraDirs) {
    const std::string extra = dir + "/" + name;
    if (fileExists(extra)) return extra;
  }
  return found;
}

namespace {

/// The estimation object of a program, its networks read from the files findNetworkFileIn picks.
std::unique_ptr<voicedMask> makeEstimation(const programSettings& settings,
                                           const featurePara& params,
                                           const networkSource& networks) {
  analysisSettings withoutNetworks = settings.analysis;
  withoutNetworks.loadNetworks = false;
  withoutNetworks.correlogramBlockFrames = kCorrelogramBlockFrames;
  auto estimation = std::make_unique<voicedMask>(params, withoutNetworks);
  if (!settings.analysis.loadNetworks) return estimation;
  const networkFileNames names = networkFilesFor(params.gtPara.nChan);
  const std::string su = findNetworkFileIn(names.singleUnit, networks);
  const std::string mu = findNetworkFileIn(names.multiUnit, networks);
  const std::string twoCF = findNetworkFileIn(names.twoCandidate, networks);
  estimation->readNet(su.c_str(), mu.c_str(), twoCF.c_str());
  return estimation;
}

}  // namespace

analysisResult resultOf(const voicedMask& estimation, const gammaToneFilterBank& bank) {
  analysisResult r;
  r.nChan = estimation.nChan;
  r.numFrame = estimation.numFrame;
  r.sampFreq = estimation.sampFreq;
  for (int c = 0; c < bank.nChan; ++c) r.channelFrequencies.push_back(bank.filters[c]->cf);
  const size_t unitsPerContour = static_cast<size_t>(r.numFrame) * r.nChan;
  for (int i = 0; i < estimation.numContour; ++i) {
    const contour& k = estimation.contours[i];
    std::vector<int> lags(static_cast<size_t>(r.numFrame), 0);
    std::vector<float> masks(unitsPerContour, 0.0f);
    for (const frameSpan& run : k.storedRuns(r.numFrame))
      for (int j = run.first; j < run.end; ++j) {
        lags[j] = k.pitch[j];
        if (lags[j] > 0)
          for (int c = 0; c < r.nChan; ++c)
            masks[static_cast<size_t>(j) * r.nChan + c] = k.masks[j][c];
      }
    r.lags.push_back(std::move(lags));
    r.masks.push_back(std::move(masks));
  }
  return r;
}

int runAnalysis(voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
                bool runEstimation, int verbose) {
  const int numFrame = numSample / (estimation.sampFreq / 100);
  estimation.numFrame = numFrame;
  estimation.newPitchPara();
  estimation.computeFeature(bank, x, numSample, verbose);
  if (runEstimation) estimation.dtmPitchMask();
  return numFrame;
}

analysisResult analyseSamples(const programSettings& settings, int nChan,
                              const std::vector<float>& samples, const networkSource& networks) {
  parseChannelCount(settings, std::to_string(nChan).c_str());
  const featurePara params = makeFeaturePara(settings, nChan);
  gammaToneFilterBank bank(params.gtPara);
  std::unique_ptr<voicedMask> estimation = makeEstimation(settings, params, networks);
  runAnalysis(*estimation, bank, samples.data(), static_cast<int>(samples.size()), true, 0);
  return resultOf(*estimation, bank);
}
