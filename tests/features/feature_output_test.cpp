// What computeFeature prints (the progress lines on standard output) and keeps for iterative's
// debug file "test1.txt".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "feature_fixture.h"
#include "features/feature.h"

namespace {

// A dot marks each started group of sixteen channels, so the count rounds up: 128 channels give 8
// dots and 17 give 2.
TEST(Progress, DotsEverySixteenChannelsInBothStages) {
  struct progressCase {
    int nChan;
    int verbose;
    const char* expected;
  };
  const progressCase cases[] = {
      {128, 1, "Computing Envelope........\nAuto-correlation........\n"},
      {17, 1, "Computing Envelope..\nAuto-correlation..\n"},
      {128, 0, ""},
  };
  for (const progressCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.nChan) + " channels, verbose " + std::to_string(k.verbose));
    lentResponses responses(
        16000, std::vector<std::vector<float>>(k.nChan, gaussianNoise(800, 1, 100.0f)));
    feature f(analysisParams(k.nChan, 16000), analysisOptions(false));
    // Capture begins after the feature is constructed, so only what computeFeature prints is
    // compared.
    testing::internal::CaptureStdout();
    f.computeFeature(responses.bank(), 800, k.verbose);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.expected);
  }
}

TEST(DebugCorrelogram, FrameHundredsAcfKeptTransposedOnlyWhenAskedFor) {
  const int rate = 20000;
  for (int numFrame : {0, 100, 101}) {
    for (bool asked : {true, false}) {
      SCOPED_TRACE(std::to_string(numFrame) + " frames" + (asked ? "" : ", not asked for"));
      // A new directory for each case, so a file written under a relative name would show in the
      // emptiness check below.
      scratchWorkingDir dir;
      // A frame advances by 200 samples, half the 400-sample window at 20 kHz. The extra 199 fall
      // one short of another frame: 101 frames use 20399 samples, and 0 frames still supply 199.
      const int n = numFrame * 200 + 199;
      lentResponses responses(rate, {sineWave(n, 97.0, 1000.0f), gaussianNoise(n, 2, 500.0f)});
      feature f(analysisParams(2, rate), analysisOptions(asked));
      f.computeFeature(responses.bank(), n, 0);
      ASSERT_EQ(f.numFrame, numFrame);
      std::vector<float> expected;
      // Index 100 exists only from 101 frames on, so 100 frames keep nothing. Lags form the outer
      // loop and lag 0 is left out: both channels at lag 1, then both at lag 2, giving 2 (maxLag -
      // 1) values.
      if (asked && numFrame > 100)
        for (int k = 1; k < f.maxLag; ++k)
          for (int c = 0; c < 2; ++c) expected.push_back(f.featureData[100].acf[c][k]);
      EXPECT_EQ(f.debugCorrelogram, expected);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the files are the driver's to write";
    }
  }
}

}  // namespace
