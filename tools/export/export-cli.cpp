/*
 * Runs one harmex-export command from start to finish: the command line is parsed into a single
 * argument record, the result files are read for one channel count, and the record and result are
 * passed to the writer of tables, the picture or audio. Options are checked as they are parsed,
 * while checks that need the result, such as contour numbers and the signal's frame count, wait
 * until it has been read. Mistakes in the arguments end the process through usageError, whereas a
 * signal that does not fit the result is reported by failExport. Writers finish their checks and
 * selections before they open an output.
 */
#include "export-cli.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cochleagram.h"
#include "export-error.h"
#include "io/output-file.h"
#include "io/signal-input.h"
#include "model/pitch.h"
#include "picture.h"
#include "programs/settings.h"
#include "result-files.h"
#include "resynthesis.h"
#include "tables.h"
#include "track-selector.h"

namespace {

const char kUsage[] =
    "Usage: harmex-export COMMAND [OPTIONS] RESULT\n"
    "\n"
    "Turns the result files of a harmex run, RESULT.<nChan>.pitch.dat and\n"
    "RESULT.<nChan>.mask.dat (RESULT is the 'out' argument given to harmex), into\n"
    "tables, a picture and audio. Times are frame centres, (j + 1) * 0.01 s for frame j;\n"
    "F0 = 16000 / lag Hz.\n"
    "\n"
    "Commands:\n"
    "  contours   CSV of every contour's voiced frames: time_s,contour,f0_hz,lag\n"
    "  track      CSV of one target F0 per frame: time_s,f0_hz,contour\n"
    "             (f0_hz 0 and contour -1 where no contour is voiced). By default a\n"
    "             learned selector picks one voiced contour or none per frame, over the\n"
    "             whole signal at once (weights: track.dat among the networks; with\n"
    "             --input also from the signal's energy and periodicity). With\n"
    "             --rule simple, per frame the contour with the largest sum of positive\n"
    "             mask values is taken; a voiced contour at 2 or 3 times its F0 is\n"
    "             preferred (the lower one is then likely a sub-harmonic).\n"
    "  picture    PNG: cochleagram of the input with the contours drawn over it, and\n"
    "             the mask of each contour (needs --input)\n"
    "  resynth    WAV at 16000 Hz of the input's part that the masks select: all\n"
    "             contours together, or those given with --contour (needs --input)\n"
    "\n"
    "Options:\n"
    "  -i, --input FILE       the signal harmex analysed (text or audio file)\n"
    "  -o, --output FILE      file to write; CSV goes to standard output without it\n"
    "  -c, --channels N       channel count of the result files (64 or 128); found\n"
    "                         from the files present when not given\n"
    "      --contour K        picture, resynth: contour K only (as numbered in the\n"
    "                         CSV); repeat for several (resynth: their masks' union)\n"
    "      --each             resynth: also one file per contour, OUTPUT with .K\n"
    "                         before its extension\n"
    "      --rule NAME        track: learned (default) or simple\n"
    "      --weights FILE     track: weights of the learned rule (default: track.dat\n"
    "                         where harmex finds its networks)\n"
    "      --tolerance X      track: relative tolerance of the 2:1 and 3:1 F0 ratios\n"
    "                         (default 0.08)\n"
    "      --min-strength R   track: a higher contour is preferred only when its mask\n"
    "                         sum is at least R times the strongest one's (default 0)\n"
    "      --width PIXELS     picture: plot width (default 3 per frame, 480 to 1600)\n"
    "      --range DB         picture: level range shown (default 60)\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Example:\n"
    "  harmex 128 speech.wav run\n"
    "  harmex-export contours -o run.csv run\n"
    "  harmex-export picture -i speech.wav -o run.png run\n"
    "  harmex-export resynth -i speech.wav -o run.wav --each run\n";

// Ids of the options that have only a long form. They start at 1000 to stay clear of the character
// codes of the short options and of the 1 and '?' that getopt_long returns itself.
enum optionId {
  kContour = 1000,
  kEach,
  kTolerance,
  kMinStrength,
  kWidth,
  kRange,
  kVersion,
  kRule,
  kWeights,
};

// Filled by parseArgs and then only read, except that picture completes its own copy. Empty
// strings and a zero channel count mean that the option was not given.
struct exportArgs {
  std::string command;
  std::string result;
  std::string input;
  std::string output;
  // 0 until --channels is given; runExport then detects the count from the result's name.
  int nChan = 0;
  std::vector<int> contours;  ///< --contour, in the order given; empty: all
  bool each = false;
  trackRule rule;
  bool simpleRule = false;  ///< --rule simple
  std::string weights;      ///< --weights; empty: found like the network files
  pictureOptions picture;
};

// Leaves through std::exit, so callers need no error path, but destructors of their local objects
// do not run. Call it before an output file is open.
[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "harmex-export: %s (see harmex-export --help)\n", problem.c_str());
  std::exit(kExportUsageStatus);
}

// Accepts the text only if strtod consumes all of it: "0.08" passes, while "0.08x" stops at the x
// and is refused, as is an empty text. Both bounds are inclusive.
double parseNumber(const char* option, const char* text, double low, double high) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  const double v = std::strtod(text, &end);
  // The range test is written as a negated conjunction because strtod also accepts "nan": each
  // comparison with it is false, so the negation refuses it.
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high))
    usageError(std::string("invalid value '") + text + "' for " + option);
  return v;
}

// Parses through double, so "64.0" and "6.4e1" both give 64, while "64.5" differs from its floor
// and is refused. The int bounds have been enforced by then, which keeps the cast within range.
int parseCount(const char* option, const char* text, int low, int high) {
  const double v = parseNumber(option, text, low, high);
  if (v != std::floor(v)) usageError(std::string("invalid value '") + text + "' for " + option);
  return static_cast<int>(v);
}

// runExport sends whatever is not contours, track or picture to resynthesise, so a name added here
// needs its own branch there.
bool isCommand(const std::string& c) {
  return c == "contours" || c == "track" || c == "picture" || c == "resynth";
}

/// Handles one option; returns false for --help and --version, which end the run.
bool applyOption(int id, exportArgs* a) {
  switch (id) {
    case 'i':
      a->input = optarg;
      return true;
    case 'o':
      a->output = optarg;
      return true;
    case 'c':
      a->nChan = parseCount("--channels", optarg, 1, kMaxChannel);
      if (a->nChan != 64 && a->nChan != 128) usageError("--channels must be 64 or 128");
      return true;
    case kContour:
      // Only the sign and a generous upper limit can be checked here, because the number of
      // contours is unknown until the result is read; selectedContours does the rest.
      a->contours.push_back(parseCount("--contour", optarg, 0, 1 << 30));
      return true;
    case kEach:
      a->each = true;
      return true;
    case kTolerance:
      a->rule.harmonicTolerance = parseNumber("--tolerance", optarg, 0.0, 0.5);
      return true;
    case kMinStrength:
      a->rule.minStrengthRatio = parseNumber("--min-strength", optarg, 0.0, 1e9);
      return true;
    case kRule:
      // Any other name is refused first, so the comparison below can take "not simple" to mean
      // learned. When --rule is repeated, the last one counts.
      if (std::strcmp(optarg, "simple") != 0 && std::strcmp(optarg, "learned") != 0)
        usageError(std::string("invalid value '") + optarg + "' for --rule");
      a->simpleRule = std::strcmp(optarg, "simple") == 0;
      return true;
    case kWeights:
      a->weights = optarg;
      return true;
    case kWidth:
      a->picture.width = parseCount("--width", optarg, 16, 20000);
      return true;
    case kRange:
      a->picture.rangeDb = static_cast<float>(parseNumber("--range", optarg, 1.0, 200.0));
      return true;
    case 'h':
      // Returning false makes parseArgs stop at once, so later arguments are not examined and no
      // command is required.
      std::fputs(kUsage, stdout);
      return false;
    case kVersion:
      std::printf("harmex-export %s\n", HARMEX_VERSION);
      return false;
    default:
      usageError("unknown option or missing value");
  }
}

/// Parses the command line; returns false when the run ends here with status 0.
bool parseArgs(int argc, char** argv, exportArgs* a) {
  // The null flag pointers make getopt_long return the last column as the id, which applyOption
  // switches on. The all-zero row ends the table and must stay last.
  static const option kOptions[] = {
      {"input", required_argument, nullptr, 'i'},
      {"output", required_argument, nullptr, 'o'},
      {"channels", required_argument, nullptr, 'c'},
      {"contour", required_argument, nullptr, kContour},
      {"each", no_argument, nullptr, kEach},
      {"tolerance", required_argument, nullptr, kTolerance},
      {"min-strength", required_argument, nullptr, kMinStrength},
      {"rule", required_argument, nullptr, kRule},
      {"weights", required_argument, nullptr, kWeights},
      {"width", required_argument, nullptr, kWidth},
      {"range", required_argument, nullptr, kRange},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own messages, leaving usageError to print the only one.
  opterr = 0;
  optind = 0;  // 0, not 1: glibc then also resets its state left by an earlier parse
  std::vector<std::string> positional;
  // '-' first: positional arguments are returned in order as option 1, so options may
  // follow the command and the result name alike.
  for (;;) {
    const int id = getopt_long(argc, argv, "-i:o:c:h", kOptions, nullptr);
    if (id == -1) break;
    if (id == 1) {
      positional.push_back(optarg);
    } else if (id == '?') {
      // For an unknown long option optopt is 0, and the offending text is the argument just
      // passed, at optind - 1.
      const std::string which = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                            : std::string(argv[optind - 1]);
      usageError("unknown option or missing value: " + which);
    } else if (!applyOption(id, a)) {
      return false;
    }
  }
  // After a "--" getopt_long returns -1 and leaves the rest unread. Those arguments are positional
  // too, which allows a result name that begins with a dash: "track -- -run".
  for (int k = optind; k < argc; ++k) positional.push_back(argv[k]);
  if (positional.empty()) usageError("no command given");
  a->command = positional[0];
  if (!isCommand(a->command)) usageError("unknown command '" + a->command + "'");
  if (positional.size() != 2) usageError("give exactly one RESULT base name after the command");
  a->result = positional[1];
  return true;
}

/// The signal harmex analysed, on its grid; a length that gives another frame count than
/// the result files means it is not that signal.
std::vector<float> readMatchingInput(const exportArgs& a, const harmexResult& r, int sampFreq) {
  // readSignal hands over an array that must be released with delete[]; the samples are copied
  // into a vector first, so callers have nothing to free.
  int n = 0;
  float* samples = readSignal(a.input.c_str(), sampFreq, false, &n);
  std::vector<float> signal(samples, samples + n);
  delete[] samples;
  // A frame step is a hundredth of a second, and the integer division drops an incomplete last
  // step. At 16000 Hz a step is 160 samples, so 16000 to 16159 samples all give 100 frames.
  const int frames = n / (sampFreq / 100);
  if (frames != r.numFrame)
    failExport(a.input, "has " + std::to_string(frames) + " frames but the result files " +
                            std::to_string(r.numFrame) + ": not the signal of this result");
  return signal;
}

// The simple rule returns before weights or signal are touched, so --weights and --input have no
// effect with it. For the learned rule, the presence of --input decides both how the weights are
// read and whether the selector receives a signal; the two must agree.
std::vector<trackPoint> targetTrack(const exportArgs& a, const harmexResult& r, int sampFreq) {
  if (a.simpleRule) return selectTrack(r, a.rule);
  const std::string weights = a.weights.empty() ? findNetworkFile(kTrackWeightsFile) : a.weights;
  const bool withSignal = !a.input.empty();
  const trackSelectorWeights w = readTrackWeights(weights, r.nChan, withSignal);
  if (!withSignal) return selectLearnedTrack(r, nullptr, w);
  const std::vector<float> signal = readMatchingInput(a, r, sampFreq);
  return selectLearnedTrack(r, &signal, w);
}

/// The contour table, or the track (chosen before any output is opened, so that a weights
/// file that cannot be used leaves no output behind).
void writeTable(std::FILE* out, const exportArgs& a, const harmexResult& r,
                const std::vector<trackPoint>& track, int sampFreq) {
  if (a.command == "contours")
    writeContourTable(out, r, sampFreq);
  else
    writeTrackTable(out, track, sampFreq);
}

void writeCsv(const exportArgs& a, const harmexResult& r, int sampFreq) {
  // The contours command gets an empty track, which writeTable ignores.
  const std::vector<trackPoint> track =
      a.command == "track" ? targetTrack(a, r, sampFreq) : std::vector<trackPoint>();
  // "-" stands for standard output, just like a missing --output.
  if (!a.output.empty() && a.output != "-") {
    outputFile file(a.output, "w");
    writeTable(file.stream(), a, r, track, sampFreq);
    file.close();
    return;
  }
  writeTable(stdout, a, r, track, sampFreq);
  // Output to stdout is buffered, so a full disk may show only when it is flushed; ferror also
  // catches a failure during earlier writes.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    failExport("standard output", "write failed");
}

/// OUTPUT with ".K" inserted before its extension ("run.wav" -> "run.3.wav").
std::string perContourName(const std::string& output, int k) {
  // A dot counts as the start of an extension only after the last slash: "out.d/run" with contour
  // 3 becomes "out.d/run.3", not "out.3.d/run".
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string tag = "." + std::to_string(k);
  return hasExt ? output.substr(0, dot) + tag + output.substr(dot) : output + tag;
}

/// The contours chosen with --contour, or all; a number beyond the result's is refused.
std::vector<int> selectedContours(const exportArgs& a, const harmexResult& r) {
  // parseCount has already ruled out negative numbers, so the upper bound is all that remains:
  // with 4 contours, 3 passes and 4 is refused.
  for (int k : a.contours)
    if (k >= r.numContour())
      usageError("--contour " + std::to_string(k) + " but the result has " +
                 std::to_string(r.numContour()) + " contours");
  if (!a.contours.empty()) return a.contours;
  std::vector<int> all;
  for (int i = 0; i < r.numContour(); ++i) all.push_back(i);
  return all;
}

// The main output holds the selected contours together. The extra files of --each cover every
// contour of the result, whatever --contour says: with 4 contours, "--contour 2 --each -o run.wav"
// writes contour 2 to run.wav and also run.0.wav to run.3.wav.
void resynthesise(const exportArgs& a, const harmexResult& r, int sampFreq) {
  const std::vector<int> selected = selectedContours(a, r);
  const std::vector<float> signal = readMatchingInput(a, r, sampFreq);
  // One synthesiser serves all the runs below, since it depends only on the channel count and the
  // sampling rate.
  const maskResynthesiser synth(r.nChan, sampFreq);
  writeWav(a.output, synth.run(signal, contourWeights(r, selected), r.numFrame), sampFreq);
  if (!a.each) return;
  for (int i = 0; i < r.numContour(); ++i)
    writeWav(perContourName(a.output, i), synth.run(signal, contourWeights(r, {i}), r.numFrame),
             sampFreq);
}

// Takes the arguments by value because it fills in the contour list and the title before drawing.
void picture(exportArgs a, const harmexResult& r, int sampFreq) {
  a.picture.contours = selectedContours(a, r);
  const std::vector<float> signal = readMatchingInput(a, r, sampFreq);
  const cochleagram cg = computeCochleagram(signal, r.nChan, sampFreq, r.numFrame);
  if (a.picture.title.empty())
    a.picture.title = a.input + " - " + std::to_string(r.numContour()) + " contours, " +
                      std::to_string(r.nChan) + " channels";
  drawPicture(a.output, r, cg, sampFreq, a.picture);
}

}  // namespace

// Returns 0 both after a finished command and after --help or --version. Required options are
// checked before any result file is looked for, so a forgotten --input is reported even if the
// result name is wrong too.
int runExport(int argc, char** argv) {
  exportArgs a;
  if (!parseArgs(argc, argv, &a)) return 0;
  const bool needsSignal = a.command == "picture" || a.command == "resynth";
  if (needsSignal && a.input.empty()) usageError(a.command + " needs --input");
  if (needsSignal && a.output.empty()) usageError(a.command + " needs --output");
  const int sampFreq = harmexSettings().sampFreq;
  const int nChan = a.nChan != 0 ? a.nChan : detectChannelCount(a.result);
  const harmexResult r = readHarmexResult(a.result, nChan);
  if (a.command == "contours" || a.command == "track")
    writeCsv(a, r, sampFreq);
  else if (a.command == "picture")
    picture(a, r, sampFreq);
  else
    resynthesise(a, r, sampFreq);
  return 0;
}
