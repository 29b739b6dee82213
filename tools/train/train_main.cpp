// hx-train CORPUS OUTDIR [options]
// Trains every network harmex loads from the mixtures of CORPUS (lists/<set>.mix, mix/<set>/
// for each training set; by default train alone) and writes, for 128 channels, "su.dat",
// "mu.8.2.dat", "maskToPitch.simple.dat" and for 64 channels "net.SU.64.dat", "net.MU.64.dat",
// "net.twoCF.64.dat" into OUTDIR, with validation figures on the development mixtures
// (lists/dev.mix) in OUTDIR/training-report.txt. With --lags LO,HI other than 40,280 the
// networks are trained for runs that search those lags (features computed as such a run
// computes them, reference and random lags from that range) and written under the names
// such runs read first, the ".wide" siblings ("su.wide.dat", ...), the figures into
// OUTDIR/training-report.wide.txt.
// Options: --sets A,B,... (the training mixture sets, in order), --channels 64|128|both,
//          --lags LO,HI (LO from 20 to 40, HI from 280 to 320: the ranges harmex searches),
//          --threads N, --iterations N (per network),
//          --candidate-frames N (per utterance), --train-every N (train on every Nth mixture),
//          --dev-every N (validate on every Nth mixture), --unvoiced-weight W,
//          --subharmonic-weight W and
//          --wrong-contour-weight W (extra negatives, see trainingOptions).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "extract.h"
#include "model/network_files.h"
#include "model/network_search.h"
#include "net_files.h"
#include "parallel.h"
#include "training.h"

namespace {

struct commandLine {
  std::string corpus, out;
  std::vector<std::string> trainSets = {"train"};
  std::vector<int> channelCounts = {128, 64};
  pitchLagRange lags = kDefaultPitchLagRange;
  int threads = 4;
  int devEvery = 4;
  int trainEvery = 1;
  trainingOptions train;
  extractOptions extract;
};

/// Fills c from the command line; false (the usage printed) when it is too short.
bool parse(int argc, char** argv, commandLine* c) {
  optionParser options(
      "hx-train",
      "Usage: hx-train CORPUS OUTDIR [--sets A,B,...] [--channels 64|128|both] [--lags LO,HI]"
      " [--threads N]"
      " [--iterations N] [--candidate-frames N] [--train-every N] [--dev-every N]"
      " [--unvoiced-weight W] [--subharmonic-weight W] [--wrong-contour-weight W]");
  const std::string channels = options.about("--channels");
  const std::string lags = options.about("--lags");
  options.list("--sets", &c->trainSets)
      .custom("--channels",
              [&](const std::string& value) {
                c->channelCounts = value == "both"
                                       ? std::vector<int>{128, 64}
                                       : std::vector<int>{parseInteger(channels, value, 64, 128)};
              })
      .custom("--lags", [&](const std::string& value) { c->lags = parseLagRange(lags, value); })
      .integer("--threads", &c->threads, 1)
      .integer("--iterations", &c->train.iterations, 0)
      .integer("--candidate-frames", &c->extract.candidateFramesPerUtterance, 0)
      .number("--unvoiced-weight", &c->train.unvoicedWeight)
      .number("--subharmonic-weight", &c->train.subharmonicWeight)
      .number("--wrong-contour-weight", &c->train.wrongContourWeight)
      .integer("--train-every", &c->trainEvery, 1)
      .integer("--dev-every", &c->devEvery, 1);
  std::vector<std::string> leading;
  if (!options.parse(argc, argv, 2, &leading)) return false;
  c->corpus = leading[0];
  c->out = leading[1];
  if (c->trainSets.empty()) fail("hx-train: --sets names no mixture set");
  for (int n : c->channelCounts)
    if (n != 64 && n != 128) fail("hx-train: channel count must be 64 or 128");
  return true;
}

// Takes the first column of rows 0, every, 2 * every and so on, in list order; 10 rows with every
// = 4 give rows 0, 4 and 8. every must be at least 1.
std::vector<std::string> mixtureIds(const std::string& corpus, const std::string& split,
                                    int every) {
  std::vector<std::string> ids;
  const auto rows = readTable(corpus + "/lists/" + split + ".mix");
  for (size_t i = 0; i < rows.size(); i += every) ids.push_back(rows[i][0]);
  return ids;
}

/// OUTDIR/name, or its ".wide" sibling for networks of another range than the default one:
/// the files the runs of that range read.
std::string outputPath(const commandLine& cl, const std::string& name) {
  return cl.out + "/" + (readsWideNetworks(cl.lags) ? wideNetworkName(name) : name);
}

void trainChannelCount(const commandLine& cl, int nChan, std::FILE* report) {
  extractOptions eo = cl.extract;
  eo.nChan = nChan;
  eo.lags = cl.lags;
  std::vector<utteranceUnits> train;
  for (const std::string& set : cl.trainSets) {
    const std::vector<std::string> ids = mixtureIds(cl.corpus, set, cl.trainEvery);
    progress(std::to_string(nChan) + " channels: features of " + std::to_string(ids.size()) +
             " training mixtures of " + set);
    std::vector<utteranceUnits> units = extractAll(cl.corpus + "/mix/" + set, ids, eo, cl.threads);
    train.insert(train.end(), std::make_move_iterator(units.begin()),
                 std::make_move_iterator(units.end()));
  }
  const std::vector<std::string> devIds = mixtureIds(cl.corpus, "dev", cl.devEvery);
  progress(std::to_string(devIds.size()) + " development mixtures");
  const auto dev = extractAll(cl.corpus + "/mix/dev", devIds, eo, cl.threads);
  progress("features computed");

  trainedNetworks nets = trainNetworks(train, nChan, cl.train, cl.threads);
  const validationFigures v = validate(nets, dev, nChan);
  printValidation(report, nChan, train.size(), dev.size(), v);
  printValidation(stdout, nChan, train.size(), dev.size(), v);

  const networkFileNames names = networkFilesFor(nChan);
  writeSingleUnitFile(outputPath(cl, names.singleUnit), nets.su.data(), nChan);
  writeMultiUnitFile(outputPath(cl, names.multiUnit), nets.mu.data(), nChan);
  writeTwoCandidateFile(outputPath(cl, names.twoCandidate), nets.twoCF);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-train", [&] {
    commandLine cl;
    if (!parse(argc, argv, &cl)) return kUsageStatus;
    const std::string reportPath =
        cl.out +
        (readsWideNetworks(cl.lags) ? "/training-report.wide.txt" : "/training-report.txt");
    std::FILE* report = std::fopen(reportPath.c_str(), "w");
    if (report == nullptr) fail(reportPath + ": cannot create");
    for (int nChan : cl.channelCounts) trainChannelCount(cl, nChan, report);
    std::fclose(report);
    return 0;
  });
}
