// harmex nChan input out [outCorr outEvCorr] [idealPitch]
// Estimates the pitch contours of the voiced speech in input and, with each contour, the mask
// of the time-frequency units it dominates; writes "<out>.<nChan>.pitch.dat" and
// "<out>.<nChan>.mask.dat", and on request the cross-channel correlation dumps.
#include <cstdio>

#include "common/error.h"
#include "programs/driver.h"

int main(int argc, char** argv) {
  const programSettings& settings = harmexSettings();
  if (argc < 4 || argc > 7) {
    std::printf("%s\n", settings.usageLine);
    return kUsageExitStatus;
  }
  return runReportingErrors(settings.name, [&] {
    const int nChan = parseChannelCount(settings, argv[1]);
    initialData(settings, nChan);
    if (argc == 5 || argc == 7) loadIdealPitch(argc == 5 ? argv[4] : argv[6]);
    computeData(settings, argv[2], true);
    if (argc == 6 || argc == 7) writeCorrelationDumps(argv[4], argv[5]);
    SaveOutput(argv[3]);
    std::printf("\n");
    releaseAnalysis();
    return 0;
  });
}
