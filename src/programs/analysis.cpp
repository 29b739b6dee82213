#include "programs/analysis.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/capacity.h"
#include "common/progress.h"
#include "common/sample_level.h"
#include "estimation/voiced_mask.h"
#include "io/file_util.h"
#include "periphery/gamma_tone.h"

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
  const int shift = frameStepSamples(sampFreq);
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

std::string findNetworkFileIn(const char* name, const networkSource& networks) {
  const std::string found = findNetworkFile(name);
  if (pathExists(found)) return found;
  for (const std::string& dir : networks.extraDirs) {
    const std::string extra = dir + "/" + name;
    if (pathExists(extra)) return extra;
  }
  return found;
}

namespace {

/// The estimation object of a program, its networks read from the files the programs' search
/// and then networks' extra directories give; a file found nowhere is refused naming every
/// place searched.
std::unique_ptr<voicedMask> makeEstimation(const programSettings& settings,
                                           const featurePara& params,
                                           const networkSource& networks) {
  analysisSettings withoutNetworks = settings.analysis;
  withoutNetworks.loadNetworks = false;
  withoutNetworks.correlogramBlockFrames = kCorrelogramBlockFrames;
  withoutNetworks.printPasses = false;
  auto estimation = std::make_unique<voicedMask>(params, withoutNetworks);
  if (!settings.analysis.loadNetworks) return estimation;
  const networkFileNames names = networkFilesFor(params.gtPara.nChan);
  const std::string su = locateNetworkFile(names.singleUnit, networks.extraDirs);
  const std::string mu = locateNetworkFile(names.multiUnit, networks.extraDirs);
  const std::string twoCF = locateNetworkFile(names.twoCandidate, networks.extraDirs);
  estimation->readNet(su.c_str(), mu.c_str(), twoCF.c_str());
  return estimation;
}

}  // namespace

namespace {

/// The result of a signal of numFrame frames analysed with the channels of bank, no contour
/// yet.
analysisResult emptyResult(const voicedMask& estimation, const gammaToneFilterBank& bank,
                           int numFrame) {
  analysisResult r;
  r.result.nChan = estimation.nChan;
  r.result.numFrame = numFrame;
  r.sampFreq = estimation.sampFreq;
  for (int c = 0; c < bank.nChan; ++c) r.channelFrequencies.push_back(bank.filters[c]->cf);
  return r;
}

}  // namespace

analysisResult resultOf(const voicedMask& estimation, const gammaToneFilterBank& bank) {
  analysisResult r = emptyResult(estimation, bank, estimation.numFrame);
  r.result.contours = contoursOf(estimation, 0);
  return r;
}

int runAnalysis(voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
                bool runEstimation, int verbose) {
  const int numFrame = numSample / frameStepSamples(estimation.sampFreq);
  estimation.numFrame = numFrame;
  estimation.newPitchPara(runEstimation);
  estimation.computeFeature(bank, x, numSample, verbose);
  if (runEstimation) estimation.dtmPitchMask();
  return numFrame;
}

void analyseSegments(voicedMask& estimation, gammaToneFilterBank& bank, const float* x,
                     int numSample, bool runEstimation, int spanFrames, int verbose,
                     const std::function<void(int firstFrame)>& segmentDone) {
  const std::vector<int> starts = segmentStarts(x, numSample, estimation.sampFreq, spanFrames);
  const int shift = frameStepSamples(estimation.sampFreq);
  int* const ideal = estimation.idealPitch;
  const bool writeDebugFiles = estimation.settings.writeDebugFiles;
  const int idealLength = estimation.idealPitchLength;
  for (size_t s = 0; s < starts.size(); ++s) {
    const int firstSample = starts[s] * shift;
    const int endSample = s + 1 < starts.size() ? starts[s + 1] * shift : numSample;
    if (ideal != nullptr) {
      estimation.idealPitch = ideal + std::min(starts[s], idealLength);
      estimation.idealPitchLength = std::max(0, idealLength - starts[s]);
    }
    // The correlogram debug file shows a frame of the first segment.
    estimation.settings.writeDebugFiles = writeDebugFiles && s == 0;
    runAnalysis(estimation, bank, x + firstSample, endSample - firstSample, runEstimation, verbose);
    segmentDone(starts[s]);
  }
  estimation.settings.writeDebugFiles = writeDebugFiles;
  estimation.idealPitch = ideal;
  estimation.idealPitchLength = idealLength;
}

trackDecoding::trackDecoding(int nChan, int sampFreq, const networkSource& networks, bool decode,
                             std::vector<decoderFrame>* evidence)
    : selectorFile_(findNetworkFileIn(kTrackWeightsFile, networks)),
      selector_(readTrackWeights(selectorFile_, nChan, true)),
      evidence_(evidence) {
  if (decode)
    decoder_ = std::make_unique<trackDecoder>(
        readDecoderWeights(findNetworkFileIn(kDecoderWeightsFile, networks), nChan), sampFreq);
}

void trackDecoding::addSegment(const voicedMask& estimation, int firstFrame, const float* x,
                               int numSample) {
  if (keep_) {
    kept_.nChan = estimation.nChan;
    for (resultContour& k : contoursOf(estimation, firstFrame))
      kept_.contours.push_back(std::move(k));
  }
  const std::vector<decoderFrame> frames = segmentEvidence(estimation, x, numSample, selector_);
  if (evidence_ != nullptr) evidence_->insert(evidence_->end(), frames.begin(), frames.end());
  if (decoder_) decoder_->addSegment(frames);
}

f0Track trackDecoding::decoded() const { return decoder_ ? decoder_->track() : f0Track(); }

void trackDecoding::finish(const float* x, int numSample, int numFrame, int sampFreq) {
  kept_.numFrame = numFrame;
  finished_ = targetTrack(kept_, x, numSample, sampFreq);
  kept_ = harmexResult();
}

f0Track trackDecoding::targetTrack(const harmexResult& result, const float* x, int numSample,
                                   int sampFreq) const {
  if (!decoder_) return f0Track();
  const f0Track posterior = decoded();
  const std::vector<float> signal(x, x + numSample);
  return f0TrackOfResult(result, &signal, selectorFile_, kAnalysedRange, sampFreq, &posterior);
}

int segmentSamples(const voicedMask& estimation, int firstFrame, int numSample) {
  const int shift = estimation.sampFreq / 100;
  return std::min(numSample - firstFrame * shift, estimation.numFrame * shift + shift - 1);
}

namespace {

/// Share of a segment's analysis done when step is.
double shareOfSegment(const analysisStep& step) {
  const double f = static_cast<double>(step.done) / std::max(step.expected, 1);
  if (step.stage == analysisStep::features) return kFeatureShareOfRun * std::min(f, 1.0);
  return kFeatureShareOfRun + (1.0 - kFeatureShareOfRun) * std::min(f, 0.99);
}

}  // namespace

analysisResult analyseSamples(const programSettings& settings, int nChan,
                              const std::vector<float>& samples, const networkSource& networks,
                              int spanFrames, const analysisCheckpoint& checkpoint,
                              const segmentObserver& segmentDone, bool decode,
                              std::vector<decoderFrame>* evidence) {
  parseChannelCount(settings, std::to_string(nChan).c_str());
  const featurePara params = makeFeaturePara(settings, nChan);
  gammaToneFilterBank bank(params.gtPara);
  std::unique_ptr<voicedMask> estimation = makeEstimation(settings, params, networks);
  const int numSample = static_cast<int>(samples.size());
  if (!settings.normaliseInput)
    estimation->settings.inputScale = levelScaleFor(samples.data(), numSample);
  analysisResult r =
      emptyResult(*estimation, bank, numSample / frameStepSamples(settings.sampFreq));
  const double segments = static_cast<double>(
      segmentStarts(samples.data(), numSample, settings.sampFreq, spanFrames).size());
  int segmentsDone = 0;
  if (checkpoint)
    estimation->settings.stepDone = [&](const analysisStep& step) {
      checkpoint((segmentsDone + shareOfSegment(step)) / segments);
    };
  trackDecoding decoding(nChan, settings.sampFreq, networks, decode, evidence);
  const int shift = settings.sampFreq / 100;
  analyseSegments(
      *estimation, bank, samples.data(), numSample, true, spanFrames, 0, [&](int firstFrame) {
        for (resultContour& k : contoursOf(*estimation, firstFrame))
          r.result.contours.push_back(std::move(k));
        decoding.addSegment(*estimation, firstFrame, samples.data() + firstFrame * shift,
                            segmentSamples(*estimation, firstFrame, numSample));
        ++segmentsDone;
        if (checkpoint) checkpoint(segmentsDone / segments);
        if (segmentDone) segmentDone(*estimation, firstFrame);
      });
  r.track = decoding.targetTrack(r.result, samples.data(), numSample, settings.sampFreq);
  return r;
}
