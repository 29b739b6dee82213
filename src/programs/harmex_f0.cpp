// harmex-f0 [OPTIONS] INPUT...
// One command from recordings to F0 tables: analyses each INPUT in process, as harmex does, and
// writes NAME.f0.csv (time_s,f0_hz,voiced,confidence), with --masks also harmex's result files.
#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/notes.h"
#include "estimation/f0_track.h"
#include "estimation/track_selector.h"
#include "io/output_file.h"
#include "io/signal_input.h"
#include "model/network_search.h"
#include "programs/analysis.h"
#include "programs/console.h"
#include "programs/result_writer.h"
#include "programs/settings.h"

namespace {

constexpr char kName[] = "harmex-f0";
constexpr char kTableSuffix[] = ".f0.csv";
// The help text spells out this limit and the table suffix by hand, so a change here has to be
// repeated there.
constexpr int kMaxThreads = 1024;

// Filled by parseArgs and read-only afterwards. The range starts at the analysed limits, so giving
// just one of --fmin and --fmax leaves the other at its default.
struct f0Options {
  std::vector<std::string> inputs;
  std::string output;  ///< -o: a file for one input, a folder for any number; empty: "."
  f0Range range = kAnalysedRange;
  int nChan = 128;
  int threads = 0;  ///< 0: as HARMEX_THREADS says, or every core
  bool masks = false;
  bool quiet = false;
};

/// A command line that cannot be run: reported with the program's name, status 2.
struct usageError {
  std::string problem;
};

// usageError is unrelated to harmexError, so the handlers for failed inputs do not catch it; it
// travels up to main, which returns the usage status.
[[noreturn]] void refuseUsage(const std::string& problem) { throw usageError{problem}; }

// %g drops trailing zeros, so 400.0 appears as 400 in the help.
std::string hz(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The F0 limits are inserted from their constants and follow them; the pitch lags beside them are
// plain text and do not.
std::string helpText() {
  std::string text =
      "Usage: harmex-f0 [OPTIONS] INPUT...\n"
      "\n"
      "The F0 of the voiced speech in each recording, one row per 10-ms frame. Each INPUT\n"
      "is analysed as harmex analyses it (an audio file libsndfile reads: WAV, FLAC, AIFF,\n"
      "Ogg, MP3, ...; or a text file of samples at 16000 Hz) and its table written to\n"
      "NAME.f0.csv, NAME being the input's file name without its extension:\n"
      "  time_s,f0_hz,voiced,confidence\n"
      "time_s is the frame centre, (j + 1) * 0.01 s for frame j; f0_hz the F0 in Hz, 0 where\n"
      "the frame is unvoiced; voiced 1 or 0; confidence the probability, 0 to 1, that the\n"
      "frame is voiced. Each file appears only once complete; -o /dev/stdout writes the\n"
      "table of one input to standard output.\n"
      "\n"
      "Options:\n"
      "  -o, --output PATH    with one INPUT, the table's file name; with any number, an\n"
      "                       existing folder, or a name ending in '/' (a folder made when\n"
      "                       missing), to write the tables into (default: the working\n"
      "                       directory)\n"
      "      --fmin HZ        lowest F0 reported (default " +
      hz(kAnalysedFminHz) +
      ")\n"
      "      --fmax HZ        highest F0 reported (default " +
      hz(kAnalysedFmaxHz) +
      "); frames whose F0 lies\n"
      "                       outside fmin to fmax are unvoiced. The analysis searches\n"
      "                       " +
      hz(kAnalysedFminHz) + " to " + hz(kAnalysedFmaxHz) +
      " Hz (pitch lags 40 to 280 at 16000 Hz), and\n"
      "                       on the default path as far beyond as fmin and fmax ask,\n"
      "                       up to " +
      hz(kSupportedFminHz) + " to " + hz(kSupportedFmaxHz) +
      " Hz (lags 20 to 320); a range beyond that,\n"
      "                       or fmin not below fmax, is refused\n"
      "  -c, --channels N     filterbank channels, 64 or 128 (default 128)\n"
      "      --threads N      worker threads, 1 to 1024 (default: HARMEX_THREADS, or every\n"
      "                       core); the results do not depend on it\n"
      "      --masks          also write harmex's result files NAME.<N>.pitch.dat and\n"
      "                       NAME.<N>.mask.dat beside each table\n"
      "  -q, --quiet          print nothing but errors\n"
      "  -h, --help           show this help and exit\n"
      "      --version        show the version and exit\n"
      "\n"
      "Options may stand anywhere; '--' ends them.\n"
      "\n";
  // The sentence on track.dat continues this section, so it has to follow directly.
  text += networkSearchText();
  text +=
      "  The track's weights, track.dat, are looked up the same way.\n"
      "\n"
      "Environment:\n"
      "  HARMEX_NET_DIR=DIR   a directory of network files (see Networks)\n"
      "  HARMEX_EXACT=1       the exact arithmetic path (see harmex --help)\n"
      "  HARMEX_THREADS=N     worker threads when --threads is not given\n"
      "\n"
      "Every input is analysed even when an earlier one fails. The files written are named\n"
      "on standard error (unless --quiet), a failure on one line naming the file.\n"
      "Exit status: 0 every input done; 2 a command line that cannot be run (nothing is\n"
      "analysed); 255 an input or an output failed.\n"
      "\n"
      "Example:\n"
      "  harmex-f0 --fmax 300 -o tables/ recordings/*.wav\n";
  return text;
}

/// A number in Hz; a value that is not a finite number is refused.
double parseHz(const char* option, const char* text) {
  double v = 0.0;
  // The leading :: is needed: inside this namespace the plain name finds this function, which
  // hides the shared parser.
  if (!::parseHz(text, &v))
    refuseUsage(std::string("invalid value '") + text + "' for " + option +
                ": give a frequency in Hz");
  return v;
}

/// A whole number from low to high; anything else is refused naming range.
int parseWhole(const char* option, const char* text, int low, int high, const std::string& range) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number. The test then rejects text without digits (end == text) and trailing characters:
  // "12.5" stops at the dot. The bounds are checked while v is still a long, so the cast to int
  // cannot lose anything.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
    refuseUsage(std::string("invalid value '") + text + "' for " + option + ": give " + range);
  return static_cast<int>(v);
}

/// The option getopt_long refused: a short one by its letter, a long one as written.
std::string offendingOption(char** argv) {
  // getopt_long leaves the letter of an unknown short option in optopt, and 0 for an unknown long
  // one. A value given to a long flag that takes none puts the flag's id there: --masks=1 gives
  // 1003, which the bound of 128 keeps from being printed as a character. In these cases the word
  // just scanned, at optind - 1, is shown.
  if (optopt > 0 && optopt < 128 && std::isalnum(optopt) != 0)
    return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

// Ids for options without a short letter. Starting at 1000 keeps them clear of every character
// getopt_long can return, including ':' and '?'.
enum optionId { kFmin = 1000, kFmax, kThreads, kMasks, kVersion };

// done means the help or version was printed and nothing is left to run.
enum class parsed { run, done };

// Scans all options first and acts on --help and --version afterwards, so an invalid option is
// refused even beside --help, while --help needs neither an input nor a valid range. When both are
// given, the help wins. A repeated option overwrites its earlier value.
parsed parseArgs(int argc, char** argv, f0Options* o) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"fmin", required_argument, nullptr, kFmin},
      {"fmax", required_argument, nullptr, kFmax},
      {"channels", required_argument, nullptr, 'c'},
      {"threads", required_argument, nullptr, kThreads},
      {"masks", no_argument, nullptr, kMasks},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own messages, as the refusals below word them. The ':' that opens the short
  // option string makes a missing value return ':' instead of '?', which tells it apart from an
  // unknown option.
  opterr = 0;
  // With glibc, 0 makes getopt start afresh, dropping any state of an earlier scan; scanning still
  // begins at argv[1].
  optind = 0;
  bool help = false, version = false;
  for (;;) {
    const int id = getopt_long(argc, argv, ":o:c:qh", kOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case 'o':
        o->output = optarg;
        break;
      case kFmin:
        o->range.fminHz = parseHz("--fmin", optarg);
        break;
      case kFmax:
        o->range.fmaxHz = parseHz("--fmax", optarg);
        break;
      case 'c':
        // The bounds alone let 100 through, so the two supported counts are checked again below.
        o->nChan = parseWhole("--channels", optarg, 64, 128, "64 or 128");
        if (o->nChan != 64 && o->nChan != 128)
          refuseUsage(std::string("invalid value '") + optarg + "' for --channels: give 64 or 128");
        break;
      case kThreads:
        o->threads = parseWhole("--threads", optarg, 1, kMaxThreads,
                                "a whole number from 1 to " + std::to_string(kMaxThreads));
        break;
      case kMasks:
        o->masks = true;
        break;
      case 'q':
        o->quiet = true;
        break;
      case 'h':
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      case ':':
        // A value can be missing only at the end of the command line, so the last word scanned is
        // the option itself. refuseUsage does not return, so no break is needed.
        refuseUsage(std::string("option needs a value: ") + argv[optind - 1]);
      default:
        refuseUsage("unknown option: " + offendingOption(argv));
    }
  }
  if (help) {
    std::fputs(helpText().c_str(), stdout);
    return parsed::done;
  }
  if (version) {
    std::printf("%s %s\n", kName, HARMEX_VERSION);
    return parsed::done;
  }
  // getopt_long by default moves the other arguments behind the options, so from optind on they
  // are the inputs, in the order given.
  for (int k = optind; k < argc; ++k) o->inputs.push_back(argv[k]);
  if (o->inputs.empty()) refuseUsage("give at least one INPUT");
  try {
    // Checked after the whole scan because the two limits may come in either order, and a single
    // one has to fit the other's default.
    checkF0Range(o->range);
  } catch (const harmexError& e) {
    refuseUsage(std::string("--") + e.what());
  }
  warnWhenExactNarrows(harmexSettings(), o->range);
  return parsed::run;
}

bool isDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as one. Any stat failure, such as a
  // missing path, gives false.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// NAME of an input: its file name without the directory and the last extension.
std::string stemOf(const std::string& input) {
  const size_t slash = input.find_last_of('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // Only the last extension goes: "a/b.tar.gz" gives "b.tar". A dot in first place is kept, so
  // ".wav" stays ".wav" instead of becoming empty.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

/// Where the table of each input goes: -o itself for one input that names no folder,
/// otherwise <folder>/NAME.f0.csv. Two inputs that would write the same table are refused.
std::vector<std::string> tableNames(const f0Options& o) {
  // A missing path without a final slash is taken as a file name: "tables" is a folder only if it
  // exists, "tables/" in either case.
  const bool folder = o.output.empty() || o.output.back() == '/' || isDirectory(o.output);
  if (!folder && o.inputs.size() > 1)
    refuseUsage("--output " + o.output + " is not a folder, and " +
                std::to_string(o.inputs.size()) + " inputs each need a table of their own");
  // An empty output stays empty, which keeps the names relative to the working directory; adding a
  // slash would put them in the root.
  const std::string dir = o.output.empty() || o.output.back() == '/' ? o.output : o.output + "/";
  std::vector<std::string> names;
  std::map<std::string, std::string> inputOf;
  for (const std::string& input : o.inputs) {
    const std::string name = folder ? dir + stemOf(input) + kTableSuffix : o.output;
    // emplace leaves an existing entry alone and returns it, so at->second is the earlier input.
    // For example, a/x.wav and b/x.flac both lead to x.f0.csv and are refused before anything is
    // analysed.
    const auto [at, isNew] = inputOf.emplace(name, input);
    if (!isNew)
      refuseUsage("inputs " + at->second + " and " + input + " would both write " + name +
                  ": give them different names or analyse them apart");
    names.push_back(name);
  }
  return names;
}

/// The base name of the result files beside a table: the table's name without ".f0.csv" (or
/// ".csv").
std::string resultBaseOf(const std::string& table) {
  // The longer suffix has to be tried first: "x.f0.csv" also ends in ".csv" and would give "x.f0"
  // instead of "x". A table named just ".csv" keeps its name, as the strict size test avoids an
  // empty base.
  for (const std::string& suffix : {std::string(kTableSuffix), std::string(".csv")})
    if (table.size() > suffix.size() &&
        table.compare(table.size() - suffix.size(), suffix.size(), suffix) == 0)
      return table.substr(0, table.size() - suffix.size());
  return table;
}

/// The samples of input; under --quiet without the reader's notes (errors arrive as
/// exceptions and are reported apart).
std::vector<float> readInput(const std::string& input, bool quiet) {
  // Stays empty unless quiet; when set, the sink discards each note and lives until this function
  // returns, so it covers the reading.
  std::optional<scopedNoteSink> dropNotes;
  if (quiet) dropNotes.emplace([](noteKind, const std::string&) {});
  int n = 0;
  // Takes over the array readSignal returns, so it is freed even if the copy into the vector
  // throws.
  const std::unique_ptr<float[]> samples(
      readSignal(input.c_str(), harmexSettings().sampFreq, false, &n));
  return std::vector<float>(samples.get(), samples.get() + n);
}

/// Analyses one input and writes its table (and with --masks its result files), all renamed
/// into place together once complete. Returns the files written.
std::vector<std::string> analyseOne(const f0Options& o, const std::string& input,
                                    const std::string& table) {
  // Read before any output is opened, so an unreadable input fails with no output begun.
  const std::vector<float> signal = readInput(input, o.quiet);
  // Declared before results, which is built on it, so that the writer is destroyed first.
  outputSet outputs;
  std::vector<std::string> written;
  std::unique_ptr<resultWriter> results;
  if (o.masks) {
    const std::string base = resultBaseOf(table);
    // Made before the analysis because it receives the segments one by one as they are finished;
    // the null names leave out the correlation dumps.
    results = std::make_unique<resultWriter>(outputs, o.nChan, base.c_str(), nullptr, nullptr);
    written = {pitchFileName(base, o.nChan), maskFileName(base, o.nChan)};
  }
  const programSettings settings = settingsForF0Range(harmexSettings(), o.range);
  const analysisResult a =
      analyseSamples(settings, o.nChan, signal, networkSource{}, kAnalysisSpanFrames,
                     analysisCheckpoint(), [&](const voicedMask& segment, int firstFrame) {
                       if (results) results->addSegment(segment, firstFrame);
                     });
  if (results) results->finish();
  // The search covers at least the default range whatever the options ask, so with --fmax 300 it
  // can still find 350 Hz; such a frame becomes unvoiced here. The mask files come straight from
  // the segments and are not filtered this way.
  const f0Track track = withinRange(a.track, o.range);
  writeF0Table(outputs.open(table, "w"), track);
  // Comes after the table and the result files are complete, since it puts them all in place; an
  // exception before it leaves none of them under its final name.
  outputs.commit();
  // Puts the table first in the list, ahead of the result files, so it is reported first.
  written.insert(written.begin(), table);
  return written;
}

/// A folder named with a final '/' that does not exist yet is made, inside an existing one.
void makeOutputFolder(const f0Options& o) {
  if (o.output.empty() || o.output.back() != '/' || isDirectory(o.output)) return;
  // mkdir makes one level only: "a/b/" fails when "a" does not exist. The umask narrows the mode
  // as usual.
  if (mkdir(o.output.c_str(), 0777) != 0)
    failOn(o.output, std::string("cannot make the output folder: ") + std::strerror(errno));
}

/// Every network file the analysis of o and its track read, found before any input is read:
/// without them no input could be done.
void requireNetworks(const f0Options& o) {
  // The located paths are not kept; the loop serves to bring out a missing file as one failure
  // before the first input, not one per input.
  const networkFileNames n = networkFilesFor(o.nChan);
  for (const char* name : {n.singleUnit, n.multiUnit, n.twoCandidate, kTrackWeightsFile})
    locateNetworkFile(name);
}

void reportFailure(const harmexError& e) {
  // An exception with an empty what() is reported by its console line instead, so the message
  // after the program's name is not blank.
  const std::string message = e.what()[0] != '\0' ? e.what() : e.consoleLine();
  std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
}

// Has two stages: a failure in the preparation ends the run before any input is read, while a
// failure in the loop is counted and the next input follows.
int run(const f0Options& o) {
  // The final 1 replaces a value already in the environment, so --threads wins over
  // HARMEX_THREADS; 0 leaves the variable as it is. It must be set before the analysis starts.
  if (o.threads > 0) setenv("HARMEX_THREADS", std::to_string(o.threads).c_str(), 1);
  // Outside the try, as its refusals are usage errors meant for main; a clash of names is found
  // before a folder is made.
  const std::vector<std::string> tables = tableNames(o);
  try {
    // The order matters: a missing network leaves no new folder behind, and the folder has to
    // exist before the directories of the tables are checked.
    requireNetworks(o);
    makeOutputFolder(o);
    for (const std::string& table : tables) refuseUnwritableOutputDirectory(table);
  } catch (const harmexError& e) {
    reportFailure(e);
    return kFailureExitStatus;
  }
  int failed = 0;
  for (size_t k = 0; k < o.inputs.size(); ++k) {
    try {
      // The names are printed after analyseOne has returned, so a file is reported only once it is
      // in place.
      for (const std::string& file : analyseOne(o, o.inputs[k], tables[k]))
        if (!o.quiet) std::fprintf(stderr, "%s: wrote %s\n", kName, file.c_str());
    } catch (const harmexError& e) {
      reportFailure(e);
      ++failed;
    } catch (const std::bad_alloc&) {
      // computeData's new handler is not installed here, so exhausted memory arrives as an
      // exception. By then the failed input's buffers have been released, and the next, perhaps
      // shorter, input still gets its turn.
      std::fprintf(stderr, "%s: %s: not enough memory for the analysis\n", kName,
                   o.inputs[k].c_str());
      ++failed;
    }
  }
  // One failed input is enough for the failure status, even if the others were written.
  return failed == 0 ? 0 : kFailureExitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    f0Options o;
    // Usage errors from parseArgs and from tableNames both end in the handler below, before any
    // input has been analysed.
    if (parseArgs(argc, argv, &o) == parsed::done) return 0;
    return run(o);
  } catch (const usageError& e) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kName, e.problem.c_str(), kName);
    return kUsageExitStatus;
  }
}
