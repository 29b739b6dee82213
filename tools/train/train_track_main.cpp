// hx-train-track CORPUS OUTFILE [--sets A,B,...] [--threads N] [--unvoiced-worth W]
//                [--max-clean-false-voicing F] [--hidden-units yes|no] [--hidden-l2 L]
//                [--choice-loss yes|no] [--female-weight W] [--sequence yes|no]
//                [--sequence-retune yes|threshold|no] [--sequence-margin M]
//                [--sequence-unvoiced-penalty P] [--sequence-iterations N] [--results DIR]
// Trains the learned track selector on harmex's results over the mixtures of the given sets
// (default "train,train-clean,train-reverb"): for each set S, the table lists/S.mix, the references
// mix/S/<id>.ref and the result files results/S/<id>.<nChan>.{pitch,mask}.dat (written by
// tools/train/analyse-split.sh; --results DIR reads DIR/S/ instead, e.g. the results of runs of
// another lag range). Sets whose noise column reads "clean" are the clean speech
// whose false voicing the threshold holds down; the gender column ("f") marks the female voices,
// whose frames weigh --female-weight times as much in the fit of the emission model. Trains, for
// 128 and 64 channels, the model of the result files alone and the one that also reads the
// mixture's signal (mix/S/<id>.txt); writes the four blocks to OUTFILE (net/track.dat) and the
// training figures to standard output. --sequence yes adds the fit on whole paths (the emission
// model, the costs and the threshold together, on the log-probability of the paths that follow
// the reference; --sequence-margin: the margin of its wrong states) and, after it, the search
// of the costs and the threshold again (--sequence-retune yes), of the threshold alone
// (threshold) or none (no).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "io/file_util.h"
#include "io/result_files.h"
#include "parallel.h"
#include "track_training.h"

namespace {

struct commandLine {
  std::string corpus, out;
  std::string results;  ///< the folder of the result sets; empty: CORPUS/results
  std::vector<std::string> sets = {"train", "train-clean", "train-reverb"};
  int threads = 4;
  /// Weight of the frames of female voices in the fit of the emission model. At 1 the model
  /// follows the majority of the training candidates, which the male voices' octave pairs
  /// decide, and loses 4 to 7 points of DR10 against the simple rule on the female voices of
  /// the development set; chosen among 1 to 6 there (docs/evaluation.md): with the
  /// reverberant training set, at 4 the 128-channel model takes a contour at a third of a
  /// female voice's F0 for the voice.
  double femaleWeight = 5.0;
  transitionSearch search;
};

transitionSearch::retune retuneOf(const std::string& value) {
  if (value == "yes") return transitionSearch::retune::everything;
  if (value == "threshold") return transitionSearch::retune::threshold;
  if (value == "no") return transitionSearch::retune::nothing;
  fail("hx-train-track: --sequence-retune takes yes, threshold or no, not " + value);
}

/// Fills c from the command line; false (the usage printed) when it is too short.
bool parse(int argc, char** argv, commandLine* c) {
  optionParser options(
      "hx-train-track",
      "Usage: hx-train-track CORPUS OUTFILE [--sets A,B,...] [--threads N]"
      " [--unvoiced-worth W] [--max-clean-false-voicing F] [--hidden-units yes|no]"
      " [--hidden-l2 L] [--choice-loss yes|no] [--female-weight W] [--sequence yes|no]"
      " [--sequence-retune yes|threshold|no] [--sequence-margin M]"
      " [--sequence-unvoiced-penalty P] [--sequence-iterations N] [--results DIR]");
  transitionSearch& search = c->search;
  options.list("--sets", &c->sets)
      .text("--results", &c->results)
      .number("--max-clean-false-voicing", &search.maxNoiseFreeFalseVoicing)
      .yesNo("--hidden-units", &search.hiddenUnits)
      .number("--female-weight", &c->femaleWeight)
      .yesNo("--choice-loss", &search.choiceLoss)
      .number("--hidden-l2", &search.hiddenL2)
      .yesNo("--sequence", &search.sequence)
      .custom("--sequence-retune",
              [&](const std::string& value) { search.sequenceRetune = retuneOf(value); })
      .number("--sequence-unvoiced-penalty", &search.sequenceUnvoicedPenalty)
      .integer("--sequence-iterations", &search.sequenceIterations, 1)
      .number("--sequence-margin", &search.sequenceMargin)
      .number("--unvoiced-worth", &search.unvoicedWorth)
      .integer("--threads", &c->threads, 1);
  std::vector<std::string> leading;
  if (!options.parse(argc, argv, 2, &leading)) return false;
  c->corpus = leading[0];
  c->out = leading[1];
  if (c->results.empty()) c->results = c->corpus + "/results";
  if (c->sets.empty()) fail("hx-train-track: no sets given");
  return true;
}

struct mixtureRow {
  std::string set, id;
  bool noiseFree;
  bool female;
};

std::vector<mixtureRow> mixtureRows(const commandLine& cl) {
  std::vector<mixtureRow> rows;
  for (const std::string& set : cl.sets)
    for (const auto& row : readTable(cl.corpus + "/lists/" + set + ".mix"))
      rows.push_back(
          {set, row[0], row.size() > 4 && row[4] == "clean", row.size() > 3 && row[3] == "f"});
  return rows;
}

std::vector<trackExample> loadExamples(const commandLine& cl, const std::vector<mixtureRow>& rows,
                                       int nChan) {
  std::vector<trackExample> examples(rows.size());
  parallelFor(static_cast<int>(rows.size()), cl.threads, [&](int i) {
    const mixtureRow& m = rows[i];
    const std::string mix = cl.corpus + "/mix/" + m.set + "/" + m.id;
    const harmexResult r = readHarmexResult(cl.results + "/" + m.set + "/" + m.id, nChan);
    const std::vector<float> signal = readTextFloats((mix + ".txt").c_str());
    examples[i].candidates = trackCandidates(r, &signal);
    examples[i].simple = selectTrack(r, trackRule());
    examples[i].ref = readLags(mix + ".ref");
    examples[i].noiseFree = m.noiseFree;
    examples[i].weight = m.female ? cl.femaleWeight : 1.0;
  });
  return examples;
}

/// The examples as the model of the result files alone sees them: signal features 0.
std::vector<trackExample> withoutSignal(std::vector<trackExample> examples) {
  for (trackExample& ex : examples)
    for (auto& frame : ex.candidates)
      for (trackCandidate& c : frame)
        for (int k = kTrackFeatures - kSignalFeatures; k < kTrackFeatures; ++k) c.features[k] = 0.0;
  return examples;
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-train-track", [&] {
    commandLine cl;
    if (!parse(argc, argv, &cl)) return kUsageStatus;
    const std::vector<mixtureRow> rows = mixtureRows(cl);
    std::array<trackSelectorWeights, kTrackBlocks> blocks;
    for (int nChan : {128, 64}) {
      const std::vector<trackExample> examples = loadExamples(cl, rows, nChan);
      for (bool withSignal : {false, true}) {
        std::printf("%d channels, %s: %zu mixtures\n", nChan,
                    withSignal ? "result files and signal" : "result files alone", rows.size());
        blocks[trackBlockIndex(nChan, withSignal)] = trainTrackSelector(
            withSignal ? examples : withoutSignal(examples), cl.search, cl.threads, stdout);
        std::fflush(stdout);
      }
    }
    writeTrackWeights(cl.out, blocks);
    std::printf("hx-train-track: weights in %s\n", cl.out.c_str());
    return 0;
  });
}
