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
    const bool dumps = argc == 6 || argc == 7;
    refuseUnwritableOutputs(dumps ? std::vector<const char*>{argv[3], argv[4], argv[5]}
                                  : std::vector<const char*>{argv[3]});
    initialData(settings, nChan);
    if (argc == 5 || argc == 7) loadIdealPitch(argc == 5 ? argv[4] : argv[6]);
    computeData(settings, argv[2], true);
    outputSet outputs;
    if (dumps) writeCorrelationDumps(argv[4], argv[5], outputs);
    SaveOutput(argv[3], outputs);
    outputs.commit();
    std::printf("\n");
    releaseAnalysis();
    return 0;
  });
}
