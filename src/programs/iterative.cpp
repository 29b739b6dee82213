// iterative nChan input outCorr outEvCorr
// The auditory front end alone: filterbank and frame features at 20000 Hz, then the
// cross-channel correlation dumps "<outCorr>.<nChan>.dat" and "<outEvCorr>.<nChan>.dat" and
// the debug files "test1.txt" and "test.txt" in the working directory.
#include <cstdio>

#include "common/error.h"
#include "common/progress.h"
#include "io/output_file.h"
#include "programs/console.h"
#include "programs/driver.h"

int main(int argc, char** argv) {
  const programSettings& settings = iterativeSettings();
  prepareConsoleAndSignals();
  if (printedHelpOrVersion(settings, argc, argv)) return 0;
  if (argc != 5) {
    printUsage(settings);
    return kUsageExitStatus;
  }
  return runReportingErrors(settings.name, [&] {
    const int nChan = parseChannelCount(settings, argv[1]);
    refuseUnwritableOutputs({argv[3], argv[4]});
    initialData(settings, nChan);
    outputSet outputs;
    outputs.refuseOverwriting({argv[2]});
    resultWriter results(outputs, nChan, nullptr, argv[3], argv[4],
                         settings.analysis.writeDebugFiles);
    computeData(settings, argv[2], false, &results);
    outputs.commit();
    progressText("\n");
    reportFilesWritten(settings,
                       {outputName(argv[3], nChan, ".dat"), outputName(argv[4], nChan, ".dat")});
    releaseAnalysis();
    return 0;
  });
}
