// harmex [--fmin HZ] [--fmax HZ] nChan input out [outCorr outEvCorr] [idealPitch]
// Estimates the pitch contours of the voiced speech in input and, with each contour, the mask
// of the time-frequency units it dominates; writes "<out>.<nChan>.pitch.dat" and
// "<out>.<nChan>.mask.dat", the F0 track "<out>.<nChan>.track.csv", and on request the
// cross-channel correlation dumps.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "io/output_file.h"
#include "io/result_set.h"
#include "programs/console.h"
#include "programs/driver.h"

namespace {

/// Whether arg is the option name or "name=value".
bool isOption(const char* arg, const char* name) {
  const size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

/// The F0 range asked for by the options --fmin HZ and --fmax HZ (or --fmin=HZ, --fmax=HZ)
/// that stand before the arguments, kAnalysedRange's ends where not given; *first becomes the
/// index of the first argument. A value that is not a number of Hz, or a range the analysis
/// does not support, is refused (harmexError).
f0Range rangeOptions(int argc, char** argv, int* first) {
  f0Range range = kAnalysedRange;
  int k = 1;
  for (; k < argc; ++k) {
    const bool fmin = isOption(argv[k], "--fmin");
    if (!fmin && !isOption(argv[k], "--fmax")) break;
    const char* eq = std::strchr(argv[k], '=');
    const char* value = eq != nullptr ? eq + 1 : (k + 1 < argc ? argv[++k] : nullptr);
    const char* option = fmin ? "--fmin" : "--fmax";
    double hz = 0.0;
    if (value == nullptr || !parseHz(value, &hz))
      throw harmexError(std::string(harmexSettings().name) + ": invalid value '" +
                        (value != nullptr ? value : "") + "' for " + option +
                        ": give a frequency in Hz");
    (fmin ? range.fminHz : range.fmaxHz) = hz;
  }
  *first = k;
  try {
    checkF0Range(range);
  } catch (const harmexError& e) {
    throw harmexError(std::string(harmexSettings().name) + ": --" + e.what());
  }
  return range;
}

}  // namespace

int main(int argc, char** argv) {
  prepareConsoleAndSignals();
  if (printedHelpOrVersion(harmexSettings(), argc, argv)) return 0;
  int first = 1;
  f0Range range = kAnalysedRange;
  const int status = runReportingErrors(harmexSettings().name, [&] {
    range = rangeOptions(argc, argv, &first);
    return 0;
  });
  if (status != 0) return status;
  warnWhenExactNarrows(harmexSettings(), range);
  const programSettings settings = settingsForF0Range(harmexSettings(), range);
  // The arguments after the options, as argv[1..] of a run without them.
  argv += first - 1;
  argc -= first - 1;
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
    trackDecoding track(nChan, settings.sampFreq, networkSource(), settings.analysis.lagRange);
    track.keepContours();
    outputSet outputs;
    outputs.refuseOverwriting(idealPitch != nullptr ? std::vector<std::string>{argv[2], idealPitch}
                                                    : std::vector<std::string>{argv[2]});
    resultWriter results(outputs, nChan, argv[3], dumps ? argv[4] : nullptr,
                         dumps ? argv[5] : nullptr);
    outputs.recordAs(resultSetRecordName(argv[3], nChan), settings.analysis.lagRange);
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
