// Pitch, mask and correlation files written from the analysis object's store.
#include <gtest/gtest.h>

#include <string>

#include "programs/driver.h"
#include "programs/result_writer.h"
#include "run_program.h"
#include "support/refusal.h"

namespace {

// Fills the store of the analysis object TGroup by hand, lets the writers turn it into files and
// compares these with the exact expected text, so no signal is analysed. Each test starts with a
// new 64-channel object and its own directory. The store has to be allocated before contours or
// correlations are set, and numContour tells the writers how many contours to list.
const analysisSettings kNoNetworks{filterLengthRule::rounded, false, false};

class ResultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writers receive only base names, so the object they write from has to be reachable
    // through TGroup.
    TGroup = new voicedMask(makeFeaturePara(harmexSettings(), 64), kNoNetworks);
  }
  void TearDown() override { releaseAnalysis(); }

  // newPitchPara takes no argument, so the frame count must be set before the call.
  void allocateStore(int numFrame) {
    TGroup->numFrame = numFrame;
    TGroup->newPitchPara();
  }
  std::string base(const char* name) const { return (dir / name).string(); }

  tempDir dir;
};

TEST_F(ResultFiles, PitchAndMaskFilesListEveryContourAndEveryVoicedFrame) {
  allocateStore(5);
  TGroup->numContour = 2;
  // The second contour has no voiced frame: it still gets a line of zeros in the pitch file but
  // adds nothing to the mask file.
  const int lags[2][5] = {{0, 100, 101, 0, 0}, {0, 0, 0, 0, 0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 5; ++j) TGroup->contours[i].pitch.at(j) = lags[i][j];
  for (int c = 0; c < 64; ++c) {
    // Different values in the first three channels reveal a wrong channel order or a lost sign.
    TGroup->contours[0].masks.row(1)[c] = c == 0 ? 1.0f : c == 1 ? 0.25f : c == 2 ? -1.0f : 0.0f;
    // This value has more digits than the file keeps: with four decimals it must appear as 0.1235.
    TGroup->contours[0].masks.row(2)[c] = 0.123456f;
  }
  SaveOutput(base("res").c_str());

  EXPECT_EQ(readWholeFile(dir / "res.64.pitch.dat"), "2 5\n0 100 101 0 0 \n0 0 0 0 0 \n");
  std::string line1 = "1.0000 0.2500 -1.0000 ";
  std::string line2;
  for (int c = 3; c < 64; ++c) line1 += "0.0000 ";
  for (int c = 0; c < 64; ++c) line2 += "0.1235 ";
  EXPECT_EQ(readWholeFile(dir / "res.64.mask.dat"), line1 + "\n" + line2 + "\n");
}

// Up to one analysis span the pitch file is dense, beyond it ranged; HARMEX_PITCH_FILE forces
// either form, and any other value of it is refused before a file is written.
TEST_F(ResultFiles, PitchFileFormFollowsTheLengthUnlessTheEnvironmentForcesOne) {
  {
    // A value inherited from the calling environment would override the choice by length, so the
    // variable is removed for this block.
    const hxtest::scopedEnv unset("HARMEX_PITCH_FILE", nullptr);
    EXPECT_EQ(pitchFileFormFor(kAnalysisSpanFrames), pitchFileForm::dense);
    EXPECT_EQ(pitchFileFormFor(kAnalysisSpanFrames + 1), pitchFileForm::ranges);
  }
  allocateStore(5);
  TGroup->numContour = 2;
  TGroup->contours[0].pitch.at(1) = 100;
  TGroup->contours[0].pitch.at(2) = 101;
  // The ranged form leaves out the unvoiced frames, so the second contour becomes an empty line
  // where the dense form has five zeros.
  const struct {
    const char* value;
    const char* pitchFile;
  } forced[] = {{"ranges", "ranges 2 5\n1 2 100 101 \n\n"},
                {"dense", "2 5\n0 100 101 0 0 \n0 0 0 0 0 \n"}};
  for (const auto& f : forced) {
    const hxtest::scopedEnv form("HARMEX_PITCH_FILE", f.value);
    SaveOutput(base(f.value).c_str());
    EXPECT_EQ(readWholeFile(dir / (std::string(f.value) + ".64.pitch.dat")), f.pitchFile);
    // These two lengths lie on either side of the limit, so equal answers show that the forced
    // form overrides the length.
    EXPECT_EQ(pitchFileFormFor(1), pitchFileFormFor(kAnalysisSpanFrames + 1));
  }
  const hxtest::scopedEnv bad("HARMEX_PITCH_FILE", "sparse");
  const hxtest::refusal r = hxtest::refusalOf([&] { SaveOutput(base("bad").c_str()); });
  EXPECT_TRUE(hxtest::isOneLineNaming(r, "HARMEX_PITCH_FILE"));
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.64.pitch.dat"));
}

TEST_F(ResultFiles, NoContourGivesHeaderAloneAndEmptyMaskFile) {
  allocateStore(7);
  SaveOutput(base("none").c_str());
  EXPECT_EQ(readWholeFile(dir / "none.64.pitch.dat"), "0 7\n");
  EXPECT_EQ(readWholeFile(dir / "none.64.mask.dat"), "");
}

TEST_F(ResultFiles, ZeroFramesGiveOneEmptyLinePerContour) {
  allocateStore(0);
  TGroup->numContour = 1;
  SaveOutput(base("empty").c_str());
  EXPECT_EQ(readWholeFile(dir / "empty.64.pitch.dat"), "1 0\n\n");
  EXPECT_EQ(readWholeFile(dir / "empty.64.mask.dat"), "");
}

TEST_F(ResultFiles, CorrelationDumpsHoldOneLinePerFrameAndSameNameKeepsTheEnvelopeDump) {
  // Three frames of 160 samples: newFeature derives the frame count from numSample, and the
  // assertion confirms it before the rows are indexed.
  TGroup->numSample = 3 * 160;
  TGroup->newFeature();
  ASSERT_EQ(TGroup->numFrame, 3);
  // Only 63 of the 64 channels are set, as a value belongs to a channel and its upper neighbour.
  // The last column has no neighbour and must read 0.
  for (int j = 0; j < 3; ++j)
    for (int c = 0; c < 63; ++c) {
      TGroup->crossData[j].crossCorr[c] = 0.5f;
      TGroup->crossData[j].envCrossCorr[c] = -0.25f;
    }
  writeCorrelationDumps(base("corr").c_str(), base("env").c_str());
  std::string corrLine, envLine;
  for (int c = 0; c < 63; ++c) corrLine += "0.500000 ";
  for (int c = 0; c < 63; ++c) envLine += "-0.250000 ";
  corrLine += "0.000000 \n";
  envLine += "0.000000 \n";
  EXPECT_EQ(readWholeFile(dir / "corr.64.dat"), corrLine + corrLine + corrLine);
  EXPECT_EQ(readWholeFile(dir / "env.64.dat"), envLine + envLine + envLine);

  // Both dumps go to one file. Its three envelope lines alone show that the envelope dump is
  // written second and replaces the first instead of being appended.
  writeCorrelationDumps(base("same").c_str(), base("same").c_str());
  EXPECT_EQ(readWholeFile(dir / "same.64.dat"), envLine + envLine + envLine);
}

TEST_F(ResultFiles, BaseNamesLongerThan256CharactersAreNotCutShort) {
  allocateStore(1);
  // Folder and file name each stay below the usual 255-byte limit for one path component, while
  // the path as a whole exceeds 256 characters.
  const std::string folder(200, 'd');
  std::filesystem::create_directory(dir / folder);
  const std::string name = (dir / folder / std::string(100, 'r')).string();
  ASSERT_GT(name.size(), 300u);
  SaveOutput(name.c_str());
  EXPECT_EQ(readWholeFile(name + ".64.pitch.dat"), "0 1\n");
  EXPECT_TRUE(std::filesystem::exists(name + ".64.mask.dat"));
}

TEST_F(ResultFiles, UncreatableResultFileIsRefusedNamingTheFile) {
  allocateStore(2);
  // The parent directory does not exist and the writer does not create it, so opening the pitch
  // file fails and the message must carry its full path.
  const std::string missing = base("no-such-dir/res");
  EXPECT_TRUE(hxtest::isOneLineNaming(hxtest::refusalOf([&] { SaveOutput(missing.c_str()); }),
                                      missing + ".64.pitch.dat"));
}

}  // namespace
