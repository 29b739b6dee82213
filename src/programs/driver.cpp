/*
 * Runs one analysis through three global objects: the filterbank, the analysis object and the
 * signal being read. initialData has to come first, since the steps that load an ideal pitch
 * track, analyse or write results dereference TGroup; an ideal track is loaded between it and
 * computeData, and releaseAnalysis ends the run. computeData reads the samples and passes them to
 * analyseInSegments, whose callback hands each finished segment to the result writer and the track
 * decoder. The dump and save functions instead write what TGroup holds at the end, which covers
 * the whole signal only if it was one segment.
 */
#include "programs/driver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "common/error.h"
#include "common/sample_level.h"
#include "io/file_util.h"
#include "io/output_file.h"
#include "io/result_set.h"
#include "io/signal_input.h"
#include "io/temporary_files.h"
#include "programs/analysis.h"

float* Input = nullptr;
gammaToneFilterBank* AudiPery = nullptr;
voicedMask* TGroup = nullptr;

namespace {
// The ideal pitch track belongs to the driver; the analysis object only reads it.
int* idealPitchTrack = nullptr;
}  // namespace

namespace {
// What TGroup and AudiPery were made from, for the objects of segments analysed at once.
featurePara runParams{};
analysisSettings runSettings;
}  // namespace

void prepareConsoleAndSignals() {
  // setvbuf must precede any other operation on the stream, so this runs before a main prints
  // anything.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::signal(SIGPIPE, SIG_IGN);
  removeTemporariesOnSignals();
}

void initialData(const programSettings& settings, int nChan) {
  runParams = makeFeaturePara(settings, nChan);
  AudiPery = new gammaToneFilterBank(runParams.gtPara);
  runSettings = settings.analysis;
  // Set on the copy before TGroup is built from it, so TGroup and the analysers made later for
  // parallel segments agree while the caller's settings stay unchanged.
  runSettings.correlogramBlockFrames = kCorrelogramBlockFrames;
  TGroup = new voicedMask(runParams, runSettings);
}

namespace {

// Composed in advance because building a string may itself need memory, which the handler cannot
// count on.
std::string memoryErrorLine;

/// Memory that cannot be had ends the run with one line instead of an abort, and without the
/// temporaries of its outputs.
[[noreturn]] void outOfMemory() {
  removeTemporariesNow();
  // _Exit runs no destructors or exit handlers, so the temporaries are removed and the pending
  // progress output is flushed by hand.
  std::fflush(stdout);
  std::fputs(memoryErrorLine.c_str(), stderr);
  std::_Exit(kFailureExitStatus);
}

}  // namespace

int computeData(const programSettings& settings, const char* fileName, bool runEstimation,
                resultWriter* results, trackDecoding* track) {
  memoryErrorLine =
      std::string(settings.name) + ": " + fileName + ": not enough memory for the analysis\n";
  std::set_new_handler(outOfMemory);
  int numSample = 0;
  Input = readSignal(fileName, settings.sampFreq, settings.normaliseInput, &numSample);
  if (!settings.normaliseInput) TGroup->settings.inputScale = levelScaleFor(Input, numSample);
  // Integer division drops an incomplete last frame: with a step of 160 samples, 16100 samples
  // give 100 frames.
  const int numFrame = numSample / frameStepSamples(TGroup->sampFreq);
  std::printf("%d samples, %d frames\n", numSample, numFrame);
  analyseInSegments(Input, numSample, runEstimation, kAnalysisSpanFrames, results, track);
  // Needs every segment added and the samples still allocated, hence its place between the
  // analysis and the delete.
  if (track != nullptr) track->finish(Input, numSample, numFrame, TGroup->sampFreq);
  delete[] Input;
  Input = nullptr;
  return numFrame;
}

void analyseInSegments(const float* x, int numSample, bool runEstimation, int spanFrames,
                       resultWriter* results, trackDecoding* track) {
  // Samples per 10-ms frame: 160 at 16000 Hz, so a segment starting at frame 300 begins at x +
  // 48000.
  const int shift = TGroup->sampFreq / 100;
  segmentsAtOnce atOnce;
  atOnce.makeAnalyser = [] {
    return segmentAnalyser{std::make_unique<voicedMask>(runParams, runSettings),
                           std::make_unique<gammaToneFilterBank>(runParams.gtPara)};
  };
  analyseSegments(
      *TGroup, *AudiPery, x, numSample, runEstimation, spanFrames, 1,
      [&](const voicedMask& analysis, int firstFrame) {
        // The results may come from an analyser other than TGroup, so the callback reads its
        // argument.
        if (results != nullptr) results->addSegment(analysis, firstFrame);
        if (track != nullptr)
          track->addSegment(analysis, firstFrame, x + firstFrame * shift,
                            segmentSamples(analysis, firstFrame, numSample));
      },
      atOnce);
}

void loadIdealPitch(const char* fileName) {
  TGroup->useIdealPitch = 1;
  std::printf("\n");
  int length = 0;
  idealPitchTrack = readIdealPitchTrack(fileName, &length, TGroup->lagRange());
  TGroup->idealPitch = idealPitchTrack;
  TGroup->idealPitchLength = length;
  std::printf("\n%d ideal pitch frames\n", length);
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
  outputs.recordAs(resultSetRecordName(outName, TGroup->nChan), TGroup->lagRange());
  outputs.commit();
}

void refuseUnwritableOutputs(const std::vector<const char*>& bases) {
  for (const char* base : bases) refuseUnwritableOutputDirectory(base);
}

void releaseAnalysis() {
  delete AudiPery;
  AudiPery = nullptr;
  delete TGroup;
  TGroup = nullptr;
  delete[] idealPitchTrack;
  idealPitchTrack = nullptr;
}
