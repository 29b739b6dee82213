// harmex nChan input out [outCorr outEvCorr] [idealPitch]
// Estimates the pitch contours of the voiced speech in input and, with each contour, the mask
// of the time-frequency units it dominates; writes "<out>.<nChan>.pitch.dat" and
// "<out>.<nChan>.mask.dat", the F0 track "<out>.<nChan>.track.csv", and on request the
// cross-channel correlation dumps.
#include <cstdio>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "io/output_file.h"
#include "io/result_set.h"
#include "programs/console.h"
#include "programs/driver.h"

int main(int argc, char** argv) {
  const programSettings& settings = harmexSettings();
  prepareConsoleAndSignals();
  if (printedHelpOrVersion(settings, argc, argv)) return 0;
  if (argc < 4 || argc > 7) {
    printUsage(settings);
    return kUsageExitStatus;
  }
  return runReportingErrors(settings.name, [&] {
    const int nChan = parseChannelCount(settings, argv[1]);
    const bool dumps = argc == 6 || argc == 7;
    refuseUnwritableOutputs(dumps ? std::vector<const char*>{argv[3], argv[4], argv[5]}
                                  : std::vector<const char*>{argv[3]});
    initialData(settings, nChan);
    setProgressFeatureShare(kFeatureShareOfRun);
    const char* idealPitch = argc == 5 || argc == 7 ? argv[argc - 1] : nullptr;
    if (idealPitch != nullptr) loadIdealPitch(idealPitch);
    trackDecoding track(nChan, settings.sampFreq, networkSource());
    track.keepContours();
    outputSet outputs;
    outputs.refuseOverwriting(idealPitch != nullptr ? std::vector<std::string>{argv[2], idealPitch}
                                                    : std::vector<std::string>{argv[2]});
    resultWriter results(outputs, nChan, argv[3], dumps ? argv[4] : nullptr,
                         dumps ? argv[5] : nullptr);
    outputs.recordAs(resultSetRecordName(argv[3], nChan));
    computeData(settings, argv[2], true, &results, &track);
    results.finish();
    const std::string trackFile = outputName(argv[3], nChan, ".track.csv");
    writeF0Table(outputs.open(trackFile, "w"), track.finished());
    outputs.commit();
    std::vector<std::string> written;
    if (dumps) written = {outputName(argv[4], nChan, ".dat"), outputName(argv[5], nChan, ".dat")};
    written.push_back(outputName(argv[3], nChan, ".pitch.dat"));
    written.push_back(outputName(argv[3], nChan, ".mask.dat"));
    written.push_back(trackFile);
    progressText("\n");
    reportFilesWritten(settings, written);
    releaseAnalysis();
    return 0;
  });
}
