// Analysis of a signal held in memory by objects the call owns: the filterbank, features and
// joint estimation the programs run, in the same order, without the programs' process-wide
// state or console output, so that several analyses may run at once in one process (the
// script binding analyses with its interpreter lock released).
#ifndef HARMEX_PROGRAMS_ANALYSIS_H
#define HARMEX_PROGRAMS_ANALYSIS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "estimation/estimation_result.h"
#include "estimation/f0_track.h"
#include "estimation/track_decoder.h"
#include "estimation/track_edges.h"
#include "estimation/track_selector.h"
#include "io/result.h"
#include "programs/settings.h"

/// What harmex writes into its result files, in memory, with the rate and the channels.
struct analysisResult {
  harmexResult result;                    ///< lags at sampFreq, masks at the mask file's precision
  int sampFreq = 0;                       ///< Hz, the rate of the samples analysed
  std::vector<float> channelFrequencies;  ///< centre frequency of each channel, Hz
  /// The F0 track users read (trackDecoding::targetTrack), one entry per frame; empty when
  /// not decoded.
  f0Track track;
};

class voicedMask;
class gammaToneFilterBank;

/// The run sequence of an analysis, shared by the programs and analyseSamples: streams the
/// numSample samples of x through every channel of bank into estimation's features and,
/// with runEstimation, the joint estimation; verbose 1 prints the progress. Returns the
/// frames analysed.
int runAnalysis(voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
                bool runEstimation, int verbose);

/// The first frames of the segments a signal of numSample samples is analysed in: 0 alone
/// when it has at most spanFrames frames; otherwise each next segment starts between half a
/// span and a span after the previous one, at the middle of the quietest stretch of
/// kQuietStretchFrames frames (the latest of equally quiet ones), so that cuts fall into
/// pauses and unvoiced stretches rather than into voiced speech.
std::vector<int> segmentStarts(const float* x, int numSample, int sampFreq, int spanFrames);

/// An estimation object and a filterbank of their own, for a segment analysed while others are.
struct segmentAnalyser {
  std::unique_ptr<voicedMask> estimation;
  std::unique_ptr<gammaToneFilterBank> bank;
};

/// What analyseSegments needs to analyse segments at once.
struct segmentsAtOnce {
  /// Makes an estimation object and a filterbank like the run's own (their settings are then
  /// made the run's).
  std::function<segmentAnalyser()> makeAnalyser;
  /// Called on the calling thread with the segments done (s + the share of segment s done)
  /// after every step of the analysis of each segment, in order, as estimation's stepDone
  /// would be when the segments are analysed one after another; what it throws ends the run.
  std::function<void(double segmentsDone)> progressed;
};

/// Analyses x[0..numSample-1] segment by segment (segmentStarts), each segment by runAnalysis
/// as a whole signal, and calls segmentDone on the calling thread with the object that holds
/// the segment's results and the segment's first frame, in frame order, as soon as the
/// segment and all before it are analysed. The ideal pitch track of estimation is handed on
/// shifted to each segment; the correlogram that iterative's "test1.txt" shows is kept for a
/// frame of the first segment only. A signal of one segment is analysed as a whole.
///
/// With atOnce.makeAnalyser and more than one thread, segments are analysed at once on helper
/// threads, each on a share of the threads, in estimation and bank and in objects made by
/// makeAnalyser: as many as there are threads and segments, at most kMostSegmentsAtOnce, and
/// as the process's memory allows (each holds a segment's probability plane). Each object
/// holds one segment at a time, so at most that many segments are held. The results are those
/// of the segments analysed one after another. The progress texts (verbose, the pass
/// numbers) are then those of the first segment, and progressed replaces estimation's
/// stepDone.
void analyseSegments(
    voicedMask& estimation, gammaToneFilterBank& bank, const float* x, int numSample,
    bool runEstimation, int spanFrames, int verbose,
    const std::function<void(const voicedMask& analysis, int firstFrame)>& segmentDone,
    const segmentsAtOnce& atOnce = segmentsAtOnce());

/// The contours and masks an analysis left in estimation, with the channels of bank.
analysisResult resultOf(const voicedMask& estimation, const gammaToneFilterBank& bank);

/// Where the networks of an analysis come from: the programs' search (findNetworkFile), then,
/// for a file that search does not find, the first of extraDirs that has it.
struct networkSource {
  std::vector<std::string> extraDirs;
};

/// The programs' choice of a network file (findNetworkFile), or when they find none the first
/// extra directory that has it; when none has it either, the programs' first candidate.
std::string findNetworkFileIn(const char* name, const networkSource& networks);
/// With wide, findNetworkFileIn of the file's ".wide" sibling (wideNetworkName) where one is
/// found; otherwise, or when none is, findNetworkFileIn(name, networks).
std::string findRangeNetworkFileIn(const char* name, bool wide, const networkSource& networks);

/// What the track's voiced edges are grown from (extendVoicedEdges), for their training: the
/// track before, with the decoded confidence, and every frame's summary.
struct trackEdgeInputs {
  f0Track track;
  std::vector<periodSummary> periods;
};

/// The decoded track of an analysis over the lags of range, fed segment by segment as they
/// are analysed: the weights (decoder.dat, edges.dat, and track.dat for the selector's log-odds
/// of the contours; their ".wide" siblings where present for a range beyond the default one on
/// the default path) are found as the networks are; missing or bad files are refused
/// (harmexError). With evidence given, every frame's evidence is appended to it too (the
/// decoder's training), and with decode false only that is done (no decoder weights are read).
/// With edgeInputs given, the track's edges are not grown and edges.dat is not read: what
/// they would be grown from is stored there (their training).
class trackDecoding {
 public:
  trackDecoding(int nChan, int sampFreq, const networkSource& networks,
                const pitchLagRange& range = kDefaultPitchLagRange, bool decode = true,
                std::vector<decoderFrame>* evidence = nullptr,
                trackEdgeInputs* edgeInputs = nullptr);
  /// Keeps the contours of the segments added, for finish.
  void keepContours() { keep_ = true; }
  /// The segment estimation has just analysed, which starts at frame firstFrame of the signal,
  /// of numSample samples from x.
  void addSegment(const voicedMask& estimation, int firstFrame, const float* x, int numSample);
  /// The decoded track of the segments added (empty without decoding): its confidence is the
  /// posterior probability of voicing.
  f0Track decoded() const;
  /// The track users read, of the whole signal (the samples analysed into result): the
  /// learned selector's F0 and voicing with the decoded confidence (f0TrackOfResult), within
  /// the F0 of the range's lags; on the default path, its voiced runs grown by a frame at
  /// their ends where the edge weights take it (extendVoicedEdges), then frames whose period
  /// lies below the range (periodBelowRange) unvoiced with confidence 0 and frames whose
  /// period is a fraction of their lag within the range (periodDivisorWithinRange) given the
  /// F0 of that period, then voiced frames whose signal repeats as well at a fraction of their
  /// lag (guardSignalPeriods) given that period's F0. Empty without decoding.
  f0Track targetTrack(const harmexResult& result, const std::vector<float>& signal,
                      int sampFreq) const;
  /// targetTrack of the contours kept (keepContours) over the whole signal x[0..numSample-1]
  /// of numFrame frames; the kept contours are released.
  void finish(const float* x, int numSample, int numFrame, int sampFreq);
  /// The track finish made.
  const f0Track& finished() const { return finished_; }

 private:
  pitchLagRange range_;
  bool wide_;
  /// The segments' normalised summary correlograms, frame by frame, for the track's guard
  /// (default path; empty on the exact path).
  std::vector<periodSummary> periods_;
  bool keep_ = false;
  harmexResult kept_;
  f0Track finished_;
  trackSelectorWeights selector_;
  std::unique_ptr<trackDecoder> decoder_;
  edgeWeights edges_;
  std::vector<decoderFrame>* evidence_;
  trackEdgeInputs* edgeInputs_;
};

/// Samples of the segment that starts at frame firstFrame of a signal of numSample samples,
/// while estimation holds its analysis.
int segmentSamples(const voicedMask& estimation, int firstFrame, int numSample);

/// Called on the thread of analyseSamples after every step of the analysis (a block of frames
/// of the features, a pass of the estimation, a segment) with the share done, 0 to 1. A caller
/// reports progress and checks for interrupts there; what it throws ends the analysis and
/// reaches analyseSamples' caller.
using analysisCheckpoint = std::function<void(double shareDone)>;

/// Called with the estimation of each segment as soon as it is analysed, with the segment's
/// first frame (for the programs' result writer).
using segmentObserver = std::function<void(const voicedMask& estimation, int firstFrame)>;

/// Analyses samples at settings.sampFreq Hz (on the scale the programs read them) with nChan
/// channels, in segments of at most spanFrames frames as the programs do, silently, handing
/// each segment to segmentDone when given. A channel count the program does not accept and bad
/// network files are refused with the programs' messages (harmexError); a network file found
/// neither by the programs' search nor in networks' extra directories names every place tried.
/// The result carries the decoded track; with decode false it does not, and evidence, when
/// given, receives every frame's evidence (trackDecoding); with edgeInputs given, its edges
/// are not grown and edgeInputs receives what they would be grown from (trackDecoding).
analysisResult analyseSamples(const programSettings& settings, int nChan,
                              const std::vector<float>& samples, const networkSource& networks,
                              int spanFrames = kAnalysisSpanFrames,
                              const analysisCheckpoint& checkpoint = analysisCheckpoint(),
                              const segmentObserver& segmentDone = segmentObserver(),
                              bool decode = true, std::vector<decoderFrame>* evidence = nullptr,
                              trackEdgeInputs* edgeInputs = nullptr);

#endif
