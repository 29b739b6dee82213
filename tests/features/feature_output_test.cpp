// What computeFeature prints: the progress lines on standard output and the debug files
// "test1.txt" and "test.txt" in the working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "feature_fixture.h"
#include "features/feature.h"

namespace {

std::string formatted(float v) {
  // Even the largest float printed with %f needs fewer than 50 characters, so 64 leaves room.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(v));
  return buf;
}

TEST(Progress, DotsEverySixteenChannelsInBothStages) {
  struct progressCase {
    int nChan;
    int verbose;
    const char* expected;
  };
  // One dot stands for each started group of sixteen: 128 channels give 8 dots, 17 give 2.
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
    testing::internal::CaptureStdout();
    f.computeFeature(responses.bank(), 800, k.verbose);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.expected);
  }
}

TEST(DebugFiles, CorrelogramOfFrame100AndCrossCorrOfEveryFrame) {
  const int rate = 20000;
  // Frame 100 first exists when there are 101 frames, so 100 and 101 sit on either side of that
  // limit.
  for (int numFrame : {0, 100, 101}) {
    SCOPED_TRACE(std::to_string(numFrame) + " frames");
    scratchWorkingDir dir;
    // The hop is 200 samples at this rate; the extra 199 are one short of another frame.
    const int n = numFrame * 200 + 199;
    lentResponses responses(rate, {sineWave(n, 97.0, 1000.0f), gaussianNoise(n, 2, 500.0f)});
    feature f(analysisParams(2, rate), analysisOptions(true));
    f.computeFeature(responses.bank(), n, 0);
    ASSERT_EQ(f.numFrame, numFrame);

    std::string correlogram;
    // Lines start at lag 1 and hold both channels; with 100 frames or fewer the expected text
    // stays empty.
    if (numFrame > 100)
      for (int k = 1; k < f.maxLag; ++k)
        correlogram += formatted(f.featureData[100].acf[0][k]) +
                       formatted(f.featureData[100].acf[1][k]) + "\n";
    std::string cross;
    // The second channel is the last and has no neighbour above, so its value is a fixed zero.
    for (int j = 0; j < numFrame; ++j)
      cross += formatted(f.featureData[j].crossCorr[0]) + "0.000000 \n";
    EXPECT_EQ(fileText(dir.path() / "test1.txt"), correlogram);
    EXPECT_EQ(fileText(dir.path() / "test.txt"), cross);
  }
}

TEST(DebugFiles, NotWrittenUnlessAskedFor) {
  scratchWorkingDir dir;
  // 21000 samples are 105 frames, so frame 100 exists and a short signal cannot be why the files
  // are absent.
  lentResponses responses(20000, {gaussianNoise(21000, 3, 500.0f)});
  feature f(analysisParams(1, 20000), analysisOptions(false));
  f.computeFeature(responses.bank(), 21000, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DebugFiles, FileThatCannotBeOpenedIsSkippedWithOneWarning) {
  scratchWorkingDir dir;
  // A directory of that name makes opening the file for writing fail, whatever the user's
  // permissions.
  std::filesystem::create_directory(dir.path() / "test1.txt");
  lentResponses responses(20000, {gaussianNoise(2000, 4, 500.0f), gaussianNoise(2000, 5, 500.0f)});
  feature f(analysisParams(2, 20000), analysisOptions(true));
  testing::internal::CaptureStderr();
  f.computeFeature(responses.bank(), 2000, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("test1.txt"), std::string::npos) << err;
  // The first line break is also the last character, so there is exactly one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line expected: " << err;
  // The other file must still be complete, with one line for each of the 10 frames.
  const std::string cross = fileText(dir.path() / "test.txt");
  EXPECT_EQ(std::count(cross.begin(), cross.end(), '\n'), f.numFrame);
}

}  // namespace
