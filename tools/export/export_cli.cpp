#include "export_cli.h"

#include <getopt.h>
#include <sndfile.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "common/error.h"
#include "estimation/f0_track.h"
#include "estimation/track_selector.h"
#include "io/audio_input.h"
#include "io/file_util.h"
#include "io/output_file.h"
#include "io/result_files.h"
#include "io/result_set.h"
#include "io/result_tables.h"
#include "io/signal_input.h"
#include "model/pitch.h"
#include "periphery/cochleagram.h"
#include "periphery/resynthesis.h"
#include "picture.h"
#include "programs/settings.h"

namespace {

/// One subcommand: its synopsis after "harmex-export NAME" and what it does.
struct commandHelp {
  const char* name;
  const char* synopsis;
  const char* text;
};

const commandHelp kCommands[] = {
    {"contours", "[-o OUTPUT.csv] [OPTIONS] RESULT",
     "CSV of every contour's voiced frames: time_s,contour,f0_hz,lag\n"
     "(to standard output without -o).\n"},
    {"track", "[-o OUTPUT.csv] [OPTIONS] RESULT",
     "CSV of one target F0 per frame: time_s,f0_hz,contour (f0_hz 0 and contour -1\n"
     "where no contour is voiced). By default a learned selector picks one voiced\n"
     "contour or none per frame, over the whole signal at once (weights: track.dat\n"
     "among the networks; with --input also from the signal's energy and\n"
     "periodicity). With --rule simple, per frame the contour with the largest sum of\n"
     "positive mask values is taken; a voiced contour at 2 or 3 times its F0 is\n"
     "preferred (the lower one is then likely a sub-harmonic).\n"},
    {"picture", "-i INPUT -o OUTPUT.png [OPTIONS] RESULT",
     "PNG, from the top: the cochleagram of the input (level in dB per channel, on the\n"
     "filterbank's ERB-rate scale); the F0 of every contour and the target track (as\n"
     "'track' selects it) on a logarithmic Hz scale, with a legend of contour numbers;\n"
     "the masks of all contours in one panel, each contour's units in its colour.\n"},
    {"resynth", "-i INPUT -o OUTPUT.wav [OPTIONS] RESULT",
     "WAV at 16000 Hz of the input's part that the masks select: all contours\n"
     "together, or those given with --contour.\n"},
    {"duration", "INPUT...",
     "The length of each INPUT (audio or text file) as harmex reads it, one line\n"
     "'SECONDS<tab>INPUT' each; '-' for a file that cannot be read (status 1).\n"
     "Audio lengths come from the file's header, without decoding.\n"},
};

/// One option: its forms, the commands it applies to (nullptr: those that read a RESULT; "*":
/// every command) and what it does.
struct optionHelp {
  const char* forms;
  const char* commands;
  const char* text;
};

const optionHelp kOptionHelp[] = {
    {"-i, --input FILE", "track picture resynth",
     "the signal harmex analysed (text or audio file)"},
    {"-o, --output FILE", nullptr,
     "file to write; CSV goes to standard output without it;\n"
     "a picture's name ends in .png, a resynthesis's in .wav"},
    {"-c, --channels N", nullptr,
     "channel count of the result files, 64 or 128; found from\n"
     "the files present when not given"},
    {"    --contour K", "picture resynth",
     "contour K only (as numbered in the CSV, 0 or more); repeat\n"
     "for several (resynth: their masks' union)"},
    {"    --each", "resynth", "also one file per contour, OUTPUT with .K before its\nextension"},
    {"    --rule NAME", "track picture", "target track: learned (default) or simple"},
    {"    --table NAME", "track",
     "columns: contour (time_s,f0_hz,contour; the default: the\n"
     "selector's contours) or f0 (time_s,f0_hz,voiced,confidence:\n"
     "harmex's track, its voiced runs grown at their ends)"},
    {"    --weights FILE", "track picture",
     "weights of the learned rule (default: track.dat where\n"
     "harmex finds its networks)"},
    {"    --fmin HZ", "track",
     "lowest F0 of the track; frames below it are unvoiced\n"
     "(default: the lowest the run searched, 57.1429 unless\n"
     "it was asked for more)"},
    {"    --fmax HZ", "track",
     "highest F0 of the track; frames above it are unvoiced\n"
     "(default: the highest the run searched, 400 unless it\n"
     "was asked for more); a range beyond 50 to 800, or fmin\n"
     "not below fmax, is refused"},
    {"    --tolerance X", "track picture",
     "--rule simple: relative tolerance of the 2:1 and 3:1 F0\n"
     "ratios, 0 to 0.5 (default 0.08)"},
    {"    --min-strength R", "track picture",
     "--rule simple: a higher contour is preferred only when its\n"
     "mask sum is at least R times the strongest one's, 0 or more\n"
     "(default 0)"},
    {"    --width PIXELS", "picture",
     "plot width, 200 to 8000 (default 3 per frame, within 480\nto 1600)"},
    {"    --range DB", "picture", "level range shown, 1 to 200 dB (default 60)"},
    {"-h, --help", "*", "show this help (after a command: the command's) and exit"},
    {"    --version", "*", "show the version and exit"},
};

bool appliesTo(const optionHelp& o, const std::string& command) {
  if (command.empty() || (o.commands != nullptr && std::strcmp(o.commands, "*") == 0)) return true;
  if (o.commands == nullptr) return command != "duration";
  const std::string list = std::string(" ") + o.commands + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

/// text with every line after the first indented by column blanks (a final line break stays).
std::string hangingIndent(const std::string& text, size_t column) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    out += text[k];
    if (text[k] == '\n' && k + 1 < text.size()) out += std::string(column, ' ');
  }
  return out;
}

/// The options of command (all options for an empty command), text aligned after the forms;
/// an option for some commands only is marked with them in the full list.
std::string optionsText(const std::string& command) {
  constexpr size_t kTextColumn = 25;
  std::string text = "Options:\n";
  for (const optionHelp& o : kOptionHelp) {
    if (!appliesTo(o, command)) continue;
    std::string body = o.text;
    if (command.empty() && o.commands != nullptr && std::strcmp(o.commands, "*") != 0)
      body = "(" + std::string(o.commands) + ")\n" + body;
    std::string line = std::string("  ") + o.forms;
    line += std::string(line.size() < kTextColumn ? kTextColumn - line.size() : 1, ' ');
    text += line + hangingIndent(body, kTextColumn) + "\n";
  }
  return text;
}

const char kIntro[] =
    "Turns the result files of a harmex run, RESULT.<nChan>.pitch.dat and\n"
    "RESULT.<nChan>.mask.dat (RESULT is the 'out' argument given to harmex), into\n"
    "tables, a picture and audio. Times are frame centres, (j + 1) * 0.01 s for frame j;\n"
    "F0 = 16000 / lag Hz. The files written are named on standard error.\n";

const char kExample[] =
    "Example:\n"
    "  harmex 128 speech.wav run\n"
    "  harmex-export contours -o run.csv run\n"
    "  harmex-export picture -i speech.wav -o run.png run\n"
    "  harmex-export resynth -i speech.wav -o run.wav --each run\n";

std::string fullHelp() {
  std::string text =
      "Usage: harmex-export COMMAND [OPTIONS] RESULT\n"
      "       harmex-export duration INPUT...\n\n";
  text += kIntro;
  text += "\nCommands (harmex-export COMMAND --help for one command):\n";
  constexpr size_t kTextColumn = 13;
  for (const commandHelp& c : kCommands) {
    const std::string head = std::string("  ") + c.name;
    text += head + std::string(kTextColumn - head.size(), ' ') + hangingIndent(c.text, kTextColumn);
  }
  text += "\n" + optionsText("") + "\n" + kExample;
  return text;
}

std::string commandHelpText(const commandHelp& c) {
  std::string text = std::string("Usage: harmex-export ") + c.name + " " + c.synopsis + "\n\n";
  text += c.text;
  if (std::strstr(c.synopsis, "RESULT") != nullptr)
    text +=
        "\nRESULT is the 'out' argument given to harmex. The files written are named on\n"
        "standard error.\n";
  text += "\n";
  text += optionsText(c.name);
  return text;
}

/// The help of command, or the full help when command names none.
std::string helpFor(const std::string& command) {
  for (const commandHelp& c : kCommands)
    if (command == c.name) return commandHelpText(c);
  return fullHelp();
}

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
  kFmin,
  kFmax,
  kTable,
};

struct exportArgs {
  std::string command;
  std::string result;
  std::vector<std::string> inputs;  ///< duration: its files
  std::string input;
  std::string output;
  int nChan = 0;
  std::vector<int> contours;  ///< --contour, in the order given; empty: all
  bool each = false;
  bool help = false;
  trackRule rule;
  bool simpleRule = false;         ///< --rule simple
  std::string weights;             ///< --weights; empty: found like the network files
  bool f0Table = false;            ///< --table f0
  f0Range range = kAnalysedRange;  ///< --fmin, --fmax
  bool fminGiven = false, fmaxGiven = false;
  pictureOptions picture;
};

[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "harmex-export: %s (see harmex-export --help)\n", problem.c_str());
  std::exit(kExportUsageStatus);
}

[[noreturn]] void invalidValue(const char* option, const char* text, const std::string& range) {
  usageError(std::string("invalid value '") + text + "' for " + option + ": give " + range);
}

/// A number from low to high; range says so in the error ("a number from 0 to 0.5").
double parseNumber(const char* option, const char* text, double low, double high,
                   const std::string& range) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high))
    invalidValue(option, text, range);
  return v;
}

std::string numberRange(double low, double high) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "a number from %g to %g", low, high);
  return buf;
}

int parseCount(const char* option, const char* text, int low, int high, const std::string& range) {
  const double v = parseNumber(option, text, low, high, range);
  if (v != std::floor(v)) invalidValue(option, text, range);
  return static_cast<int>(v);
}

std::string countRange(int low, int high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

bool isCommand(const std::string& c) {
  for (const commandHelp& k : kCommands)
    if (c == k.name) return true;
  return false;
}

/// Handles one option; returns false for --version, which ends the run.
bool applyOption(int id, exportArgs* a) {
  switch (id) {
    case 'i':
      a->input = optarg;
      return true;
    case 'o':
      a->output = optarg;
      return true;
    case 'c':
      a->nChan = parseCount("--channels", optarg, 64, 128, "64 or 128");
      if (a->nChan != 64 && a->nChan != 128) invalidValue("--channels", optarg, "64 or 128");
      return true;
    case kContour:
      a->contours.push_back(
          parseCount("--contour", optarg, 0, 1 << 30, "a contour number, 0 or more"));
      return true;
    case kEach:
      a->each = true;
      return true;
    case kTolerance:
      a->rule.harmonicTolerance =
          parseNumber("--tolerance", optarg, 0.0, 0.5, numberRange(0.0, 0.5));
      return true;
    case kMinStrength:
      a->rule.minStrengthRatio =
          parseNumber("--min-strength", optarg, 0.0, 1e9, "a number, 0 or more");
      return true;
    case kRule:
      if (std::strcmp(optarg, "simple") != 0 && std::strcmp(optarg, "learned") != 0)
        usageError(std::string("invalid value '") + optarg + "' for --rule");
      a->simpleRule = std::strcmp(optarg, "simple") == 0;
      return true;
    case kWeights:
      a->weights = optarg;
      return true;
    case kFmin:
      a->range.fminHz = parseNumber("--fmin", optarg, -HUGE_VAL, HUGE_VAL, "a frequency in Hz");
      a->fminGiven = true;
      return true;
    case kFmax:
      a->range.fmaxHz = parseNumber("--fmax", optarg, -HUGE_VAL, HUGE_VAL, "a frequency in Hz");
      a->fmaxGiven = true;
      return true;
    case kTable:
      if (std::strcmp(optarg, "f0") != 0 && std::strcmp(optarg, "contour") != 0)
        usageError(std::string("invalid value '") + optarg + "' for --table");
      a->f0Table = std::strcmp(optarg, "f0") == 0;
      return true;
    case kWidth:
      a->picture.width = parseCount("--width", optarg, kMinPictureWidth, kMaxPictureWidth,
                                    countRange(kMinPictureWidth, kMaxPictureWidth));
      return true;
    case kRange:
      a->picture.rangeDb =
          static_cast<float>(parseNumber("--range", optarg, 1.0, 200.0, numberRange(1.0, 200.0)));
      return true;
    case 'h':
      a->help = true;
      return true;
    case kVersion:
      std::printf("harmex-export %s\n", HARMEX_VERSION);
      return false;
    default:
      usageError("unknown option or missing value");
  }
}

/// Parses the command line; returns false when the run ends here with status 0.
bool parseArgs(int argc, char** argv, exportArgs* a) {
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
      {"fmin", required_argument, nullptr, kFmin},
      {"fmax", required_argument, nullptr, kFmax},
      {"table", required_argument, nullptr, kTable},
      {"width", required_argument, nullptr, kWidth},
      {"range", required_argument, nullptr, kRange},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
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
      const std::string which = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                            : std::string(argv[optind - 1]);
      usageError("unknown option or missing value: " + which);
    } else if (!applyOption(id, a)) {
      return false;
    }
  }
  for (int k = optind; k < argc; ++k) positional.push_back(argv[k]);
  if (a->help) {
    std::fputs(helpFor(positional.empty() ? std::string() : positional[0]).c_str(), stdout);
    return false;
  }
  if (positional.empty()) usageError("no command given");
  a->command = positional[0];
  if (!isCommand(a->command)) usageError("unknown command '" + a->command + "'");
  if (a->command == "duration") {
    if (positional.size() < 2) usageError("give the INPUT files after duration");
    a->inputs.assign(positional.begin() + 1, positional.end());
    return true;
  }
  if (positional.size() != 2) usageError("give exactly one RESULT base name after the command");
  try {
    // An end not given is the run's (trackRange), at most the supported one's.
    checkF0Range({a->fminGiven ? a->range.fminHz : kSupportedFminHz,
                  a->fmaxGiven ? a->range.fmaxHz : kSupportedFmaxHz});
  } catch (const harmexError& e) {
    usageError(std::string("--") + e.what());
  }
  a->result = positional[1];
  return true;
}

/// The signal harmex analysed, on its grid; a length that gives another frame count than
/// the result files means it is not that signal.
std::vector<float> readMatchingInput(const exportArgs& a, const harmexResult& r, int sampFreq) {
  int n = 0;
  float* samples = readSignal(a.input.c_str(), sampFreq, false, &n);
  std::vector<float> signal(samples, samples + n);
  delete[] samples;
  const int frames = n / frameStepSamples(sampFreq);
  if (frames != r.numFrame)
    failOn(a.input, "has " + std::to_string(frames) + " frames but the result files " +
                        std::to_string(r.numFrame) + ": not the signal of this result");
  return signal;
}

void reportWritten(const std::string& fileName) {
  std::fprintf(stderr, "harmex-export: wrote %s\n", fileName.c_str());
}

/// Output names say what the file holds: a name with another extension is refused rather
/// than given content it does not name.
void requireExtension(const exportArgs& a, const char* extension, const char* format) {
  const std::string& o = a.output;
  const size_t n = std::strlen(extension);
  const bool matches = o.size() > n && strcasecmp(o.c_str() + o.size() - n, extension) == 0 &&
                       o[o.size() - n - 1] != '/';
  if (!matches)
    usageError(a.command + " writes " + format + ": give --output a name ending in " + extension +
               " (not '" + o + "')");
}

/// The track with every frame whose F0 lies outside range made unvoiced.
std::vector<trackPoint> withinRange(std::vector<trackPoint> track, const f0Range& range,
                                    int sampFreq) {
  for (trackPoint& p : track) {
    const double f0 = p.lag > 0 ? static_cast<double>(sampFreq) / p.lag : 0.0;
    if (p.lag > 0 && (f0 < range.fminHz || f0 > range.fmaxHz)) p = {-1, 0};
  }
  return track;
}

/// The learned selector's weights for result r: --weights where given, else those harmex's own
/// track of its run read: the ".wide" sibling, where present, for a run that searched other lags
/// than the default range (its record; results without one searched the default range).
std::string selectorWeights(const exportArgs& a, const harmexResult& r) {
  if (!a.weights.empty()) return a.weights;
  const pitchLagRange lags = resultSetLagRange(resultSetRecordName(a.result, r.nChan));
  return locateRangeNetworkFile(kTrackWeightsFile, readsWideNetworks(lags));
}

std::vector<trackPoint> targetTrack(const exportArgs& a, const harmexResult& r, int sampFreq) {
  if (a.simpleRule) return selectTrack(r, a.rule);
  if (a.input.empty()) return defaultTargetTrack(r, nullptr, selectorWeights(a, r));
  const std::vector<float> signal = readMatchingInput(a, r, sampFreq);
  return defaultTargetTrack(r, &signal, selectorWeights(a, r));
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

std::string hzText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

/// The F0 range of the track of result r: --fmin and --fmax where given, else the F0 of the
/// lags its run searched (its record; the default lags for results without one).
f0Range trackRange(const exportArgs& a, const harmexResult& r, int sampFreq) {
  const f0Range run =
      f0RangeOfLags(resultSetLagRange(resultSetRecordName(a.result, r.nChan)), sampFreq);
  const f0Range range{a.fminGiven ? a.range.fminHz : run.fminHz,
                      a.fmaxGiven ? a.range.fmaxHz : run.fmaxHz};
  try {
    checkF0Range(range);
  } catch (const harmexError& e) {
    usageError(std::string("--") + e.what() + " (the run searched " + hzText(run.fminHz) + " to " +
               hzText(run.fmaxHz) + " Hz)");
  }
  return range;
}

/// The F0 track of a result: the track file harmex wrote beside the result files (checked
/// against the run's record), or, for results without one or with --weights, the learned
/// selector over the result files (with the signal's features when --input is given), which
/// then also gives the confidence.
f0Track resultF0Track(const exportArgs& a, const harmexResult& r, int sampFreq) {
  const std::string trackFile = outputName(a.result.c_str(), r.nChan, ".track.csv");
  if (a.weights.empty() && pathExists(trackFile)) {
    verifyResultSet(resultSetRecordName(a.result, r.nChan), {trackFile});
    return withinRange(readF0Table(trackFile, r.numFrame), trackRange(a, r, sampFreq));
  }
  if (a.weights.empty())
    std::fprintf(stderr,
                 "harmex-export: %s not found (results of an earlier harmex): the track is "
                 "chosen from the result files, with the selector's confidence and without "
                 "the frames harmex grows at the ends of voiced runs\n",
                 trackFile.c_str());
  std::vector<float> signal;
  if (!a.input.empty()) signal = readMatchingInput(a, r, sampFreq);
  return f0TrackOfResult(r, a.input.empty() ? nullptr : &signal, selectorWeights(a, r),
                         trackRange(a, r, sampFreq), sampFreq);
}

/// Writes a table with write into --output (all or nothing), or to standard output.
void writeCsvOutput(const exportArgs& a, const std::function<void(std::FILE*)>& write) {
  if (!a.output.empty() && a.output != "-") {
    outputFile file(a.output, "w");
    write(file.stream());
    file.close();
    reportWritten(a.output);
    return;
  }
  write(stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    failOn("standard output", "write failed");
}

void writeCsv(const exportArgs& a, const harmexResult& r, int sampFreq) {
  if (a.command == "track" && a.f0Table) {
    if (a.simpleRule) usageError("--table f0 gives the learned track: not with --rule simple");
    const f0Track track = resultF0Track(a, r, sampFreq);
    writeCsvOutput(a, [&](std::FILE* out) { writeF0Table(out, track); });
    return;
  }
  const std::vector<trackPoint> track =
      a.command == "track"
          ? withinRange(targetTrack(a, r, sampFreq), trackRange(a, r, sampFreq), sampFreq)
          : std::vector<trackPoint>();
  writeCsvOutput(a, [&](std::FILE* out) { writeTable(out, a, r, track, sampFreq); });
}

/// OUTPUT with ".K" inserted before its extension ("run.wav" -> "run.3.wav").
std::string perContourName(const std::string& output, int k) {
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string tag = "." + std::to_string(k);
  return hasExt ? output.substr(0, dot) + tag + output.substr(dot) : output + tag;
}

/// The contours chosen with --contour, or all; a number beyond the result's is refused.
std::vector<int> selectedContours(const exportArgs& a, const harmexResult& r) {
  for (int k : a.contours)
    if (k >= r.numContour())
      usageError("--contour " + std::to_string(k) + " but the result has " +
                 std::to_string(r.numContour()) + " contours");
  if (!a.contours.empty()) return a.contours;
  std::vector<int> all;
  for (int i = 0; i < r.numContour(); ++i) all.push_back(i);
  return all;
}

/// The files a command reads: an output that is one of them is refused.
std::vector<std::string> inputsOf(const exportArgs& a, int nChan) {
  std::vector<std::string> inputs = {pitchFileName(a.result, nChan), maskFileName(a.result, nChan),
                                     resultSetRecordName(a.result, nChan)};
  for (const std::string& named : {a.input, a.weights})
    if (!named.empty()) inputs.push_back(named);
  return inputs;
}

void resynthesise(const exportArgs& a, const harmexResult& r, int sampFreq) {
  const std::vector<int> selected = selectedContours(a, r);
  if (a.each)
    for (int i = 0; i < r.numContour(); ++i)
      refuseOutputThatIsAnInput(perContourName(a.output, i), inputsOf(a, r.nChan));
  const std::vector<float> signal = readMatchingInput(a, r, sampFreq);
  const maskResynthesiser synth(r.nChan, sampFreq);
  writeWav(a.output, synth.run(signal, r, selected), sampFreq);
  reportWritten(a.output);
  if (!a.each) return;
  std::vector<int> all(r.numContour());
  std::iota(all.begin(), all.end(), 0);
  synth.runEach(signal, r, all, [&](int i, const std::vector<float>& samples) {
    const std::string name = perContourName(a.output, i);
    writeWav(name, samples, sampFreq);
    reportWritten(name);
  });
}

void picture(exportArgs a, const harmexResult& r, int sampFreq) {
  a.picture.contours = selectedContours(a, r);
  const std::vector<float> signal = readMatchingInput(a, r, sampFreq);
  a.picture.track =
      a.simpleRule ? selectTrack(r, a.rule) : defaultTargetTrack(r, &signal, selectorWeights(a, r));
  const cochleagram cg = computeCochleagram(signal, r.nChan, sampFreq, r.numFrame);
  if (a.picture.title.empty())
    a.picture.title = a.input + " - " + std::to_string(r.numContour()) + " contours, " +
                      std::to_string(r.nChan) + " channels";
  drawPicture(a.output, r, cg, sampFreq, a.picture);
  reportWritten(a.output);
}

}  // namespace

/// Seconds of an input as harmex reads it: an audio file's frames over its rate, a text
/// file's samples at sampFreq; negative for a file that cannot be read.
double inputSeconds(const std::string& name, int sampFreq) {
  if (signalFileKindOf(name.c_str()) == signalFileKind::audio) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
    if (sf == nullptr) return -1.0;
    sf_close(sf);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : -1.0;
  }
  try {
    return static_cast<double>(readTextFloats(name.c_str()).size()) / sampFreq;
  } catch (const harmexError&) {
    return -1.0;
  }
}

int printDurations(const exportArgs& a, int sampFreq) {
  int status = 0;
  for (const std::string& name : a.inputs) {
    const double s = inputSeconds(name, sampFreq);
    if (s < 0.0) {
      std::printf("-\t%s\n", name.c_str());
      status = 1;
    } else {
      std::printf("%.3f\t%s\n", s, name.c_str());
    }
  }
  return status;
}

int runExport(int argc, char** argv) {
  exportArgs a;
  if (!parseArgs(argc, argv, &a)) return 0;
  if (a.command == "duration") return printDurations(a, harmexSettings().sampFreq);
  const bool needsSignal = a.command == "picture" || a.command == "resynth";
  if (needsSignal && a.input.empty()) usageError(a.command + " needs --input");
  if (needsSignal && a.output.empty()) usageError(a.command + " needs --output");
  if (a.command == "picture") requireExtension(a, ".png", "PNG");
  if (a.command == "resynth") requireExtension(a, ".wav", "WAV");
  const int sampFreq = harmexSettings().sampFreq;
  const int nChan = a.nChan != 0 ? a.nChan : detectChannelCount(a.result);
  if (!a.output.empty() && a.output != "-") refuseOutputThatIsAnInput(a.output, inputsOf(a, nChan));
  const harmexResult r = readHarmexResult(a.result, nChan);
  if (a.command == "contours" || a.command == "track")
    writeCsv(a, r, sampFreq);
  else if (a.command == "picture")
    picture(a, r, sampFreq);
  else
    resynthesise(a, r, sampFreq);
  return 0;
}
