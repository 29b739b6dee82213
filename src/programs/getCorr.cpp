// iterative nChan input outCorr outEvCorr
// The auditory front end alone: filterbank and frame features at 20000 Hz, then the
// cross-channel correlation dumps "<outCorr>.<nChan>.dat" and "<outEvCorr>.<nChan>.dat" and
// the debug files "test1.txt" and "test.txt" in the working directory.
#include <cstdio>

#include "common/error.h"
#include "programs/driver.h"

int main(int argc, char** argv) {
  const programSettings& settings = iterativeSettings();
  if (argc != 5) {
    std::printf("%s\n", settings.usageLine);
    return kUsageExitStatus;
  }
  return runReportingErrors(settings.name, [&] {
    const int nChan = parseChannelCount(settings, argv[1]);
    refuseUnwritableOutputs({argv[3], argv[4]});
    initialData(settings, nChan);
    computeData(settings, argv[2], false);
    writeCorrelationDumps(argv[3], argv[4]);
    std::printf("\n");
    releaseAnalysis();
    return 0;
  });
}
