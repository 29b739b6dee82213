// The whole training pipeline on a few synthetic utterances (the real corpus is far larger):
// corpus, mixtures, training of the 64-channel networks; the networks must load in harmex and
// label held-back units better than chance. Then the shipped networks on the bundled example.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corpus_data.h"
#include "ideal_mask.h"
#include "io/file_util.h"
#include "model/pitch.h"
#include "periphery/gamma_tone.h"
#include "scoring.h"
#include "support/model_fixture.h"
#include "support/temp_dir.h"

namespace {

const std::string kSource = HARMEX_SOURCE_DIR;

bool haveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& command) { return std::system(command.c_str()); }

/// HIT - FA of the single-unit probabilities (> 0) at the reference lag against the ideal
/// mask, over the reference-voiced frames of one mixture.
double unitHitMinusFa(pitchMask& pm, const std::string& base, int nChan) {
  const std::vector<float> x = readTextFloats((base + ".txt").c_str());
  const std::vector<int> ref = readLags(base + ".ref");
  const idealMask ibm = readIdealMask(base + ".ibm" + std::to_string(nChan));
  const int n = static_cast<int>(x.size());
  gammaToneFilterBank bank(hxtest::harmexParams(nChan).gtPara);
  pm.numFrame = n / 160;
  pm.newPitchPara();
  for (int c = 0; c < nChan; ++c) bank.filtering(x.data(), n, c);
  pm.computeFeature(&bank, n, 0);
  long hits = 0, targets = 0, alarms = 0, others = 0;
  for (int j = 0; j < pm.numFrame && j < static_cast<int>(ref.size()); ++j) {
    if (ref[j] < kMinPitchLag || ref[j] > kMaxPitchLag) continue;
    for (int c = 0; c < nChan; ++c) {
      const bool said = pm.unitProbOnDemand(j, c, ref[j]) > 0.0f;
      if (ibm.at(j, c)) {
        ++targets;
        hits += said;
      } else {
        ++others;
        alarms += said;
      }
    }
  }
  EXPECT_GT(targets, 0);
  EXPECT_GT(others, 0);
  return static_cast<double>(hits) / std::max(1L, targets) -
         static_cast<double>(alarms) / std::max(1L, others);
}

/// Closest-contour DR10 of harmex (nets from netDir) on a mixture with a reference track.
double harmexDr10(const std::string& work, const std::string& netDir, int nChan,
                  const std::string& input, const std::string& refFile) {
  const std::string cmd = "cd '" + work + "' && HARMEX_NET_DIR='" + netDir + "' '" + HARMEX_BIN +
                          "' " + std::to_string(nChan) + " '" + input + "' res >harmex.log 2>&1";
  EXPECT_EQ(run(cmd), 0) << cmd;
  harmexResult r;
  EXPECT_TRUE(readHarmexContours(work + "/res", nChan, r));
  const std::vector<int> ref = readLags(refFile);
  return scoreTrack(ref, chosenLags(r, closestContour(r, ref))).dr10();
}

TEST(TrainingPipeline, SmallRunGivesNetworksThatBeatChanceOnHeldBackUnits) {
  for (const char* tool : {"espeak-ng", "flite", "sox", "praat"})
    if (!haveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
  hxtest::tempDir dir;
  const std::string corpus = dir.file("corpus"), nets = dir.file("net");
  ASSERT_EQ(run("HARMEX_DATA=/nonexistent '" + kSource + "/tools/corpus/make-corpus.sh' '" +
                corpus + "' 1 4 1 >/dev/null"),
            0);
  ASSERT_EQ(run(std::string("'") + HX_MIX_BIN + "' '" + corpus + "' train 1 0,5,10 4 >/dev/null"),
            0);
  ASSERT_EQ(run(std::string("'") + HX_MIX_BIN + "' '" + corpus + "' dev 1 5 4 >/dev/null"), 0);
  ASSERT_EQ(run("mkdir '" + nets + "' && '" + HX_TRAIN_BIN + "' '" + corpus + "' '" + nets +
                "' --channels 64 --iterations 50 --threads 4 --candidate-frames 12 --train-every 2 "
                ">/dev/null"),
            0);

  pitchMask pm(hxtest::harmexParams(64), hxtest::withoutNetworks());
  const networkFileNames names = networkFilesFor(64);
  pm.readNet((nets + "/" + names.singleUnit).c_str(), (nets + "/" + names.multiUnit).c_str(),
             (nets + "/" + names.twoCandidate).c_str());
  const auto dev = readTable(corpus + "/lists/dev.mix");
  ASSERT_FALSE(dev.empty());
  for (const auto& row : dev)
    EXPECT_GT(unitHitMinusFa(pm, corpus + "/mix/dev/" + row[0], 64), 0.2) << row[0];

  // harmex also reads the track's weights; the shipped ones serve for the contours scored here.
  ASSERT_EQ(run("cp '" + kSource + "/net/track.dat' '" + kSource + "/net/decoder.dat' '" + kSource +
                "/net/edges.dat' '" + nets + "'"),
            0);
  const std::string base = corpus + "/mix/dev/" + dev[0][0];
  EXPECT_GT(harmexDr10(dir.path(), nets, 64, base + ".txt", base + ".ref"), 0.3);
}

// The shipped networks find the pitch of the bundled example with a clear margin below the
// measured closest-contour DR10 (0.90 with 128 channels, 0.83 with 64; examples/README.md).
TEST(ShippedNetworks, FindThePitchOfTheBundledExample) {
  const struct {
    int nChan;
    double floor;
  } cases[] = {{128, 0.75}, {64, 0.70}};
  for (const auto& c : cases) {
    hxtest::tempDir dir;
    EXPECT_GT(harmexDr10(dir.path(), kSource + "/net", c.nChan, kSource + "/examples/mixture.txt",
                         kSource + "/examples/mixture.ref"),
              c.floor)
        << c.nChan << " channels";
  }
}

}  // namespace
