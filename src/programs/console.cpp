/*
 * Builds the texts a program shows about itself and prints them: help, version, usage hint and the
 * list of files written. The settings passed in decide which of two help texts applies, and both
 * share one block on the runtime environment. Texts are assembled as strings first and printed by
 * separate functions, so the wording can be had without output. Nothing here ends the process; the
 * caller learns from a return value whether a request for help or version was met.
 */
#include "programs/console.h"

#include <cstdio>
#include <cstring>

#include "common/progress.h"
#include "model/pitch.h"

// The file names come from networkFilesFor, but the order of the directories is fixed text, so a
// change to the lookup order has to be repeated here. The directory macros must expand to string
// literals, since they are joined to their neighbours at compile time.
std::string networkSearchText() {
  const networkFileNames n64 = networkFilesFor(64);
  const networkFileNames n128 = networkFilesFor(128);
  // Starting from a std::string makes each + a string concatenation; two bare character pointers
  // could not be added. Literals that stand side by side without a + are merged before any + is
  // applied.
  return std::string("Networks:\n  64 channels:  ") + n64.singleUnit + ", " + n64.multiUnit + ", " +
         n64.twoCandidate +
         "\n"
         "  128 channels: " +
         n128.singleUnit + ", " + n128.multiUnit + ", " + n128.twoCandidate +
         "\n"
         "  each looked up, first found wins, in:\n"
         "    net// under the working directory\n"
         "    $HARMEX_NET_DIR\n"
         "    " HARMEX_SOURCE_NET_DIR
         " (the source tree's, for a program run from its\n"
         "      build tree " HARMEX_BUILD_TREE
         ")\n"
         "    " HARMEX_NET_DIR_FROM_BIN
         " relative to the directory of the program (a moved installation)\n"
         "    " HARMEX_NET_INSTALL_DIR
         " (the directory it was installed for)\n"
         "  a file found nowhere ends the run with every place searched.\n";
}

namespace {

// Shared by both help texts, which supply the "Environment:" heading themselves. It ends with a
// newline, so a following piece that opens with one leaves a blank line between the sections.
const char kRuntimeEnvironment[] =
    "  HARMEX_EXACT=1       exact arithmetic path: results byte-identical to the plain\n"
    "                       single-threaded order of operations (otherwise the faster default,\n"
    "                       whose rounding may differ slightly)\n"
    "  HARMEX_THREADS=N     worker threads of the analysis, 1 to 1024 (default: all\n"
    "                       cores this process may run on); results do not depend on it\n";

// Assembled in pieces because the network section is built at run time while the rest is literal.
std::string harmexHelp() {
  // The F0 limits and lags quoted below are tied by F0 = 16000 / lag: lag 280 gives 57.1429 Hz and
  // lag 40 gives 400 Hz, while the widest range, lags 320 and 20, gives 50 and 800 Hz. They are
  // typed in, not taken from kDefaultPitchLagRange, so a change of range must be made here as
  // well.
  std::string text =
      "Usage: harmex nChan input out [outCorr outEvCorr] [idealPitch]\n"
      "       harmex [--fmin HZ] [--fmax HZ] nChan input out [outCorr outEvCorr] [idealPitch]\n"
      "       harmex --help | -h | --version\n"
      "\n"
      "Estimates the pitch contours of the voiced speech in input and, with each contour,\n"
      "the mask of the time-frequency units (channel x 10-ms frame) it dominates.\n"
      "\n"
      "Arguments:\n"
      "  nChan       filterbank channels: 64 or 128\n"
      "  input       the signal: an audio file (WAV, FLAC, AIFF, Ogg, MP3, ... anything\n"
      "              libsndfile reads; mixed down to mono and resampled to 16000 Hz) or\n"
      "              a text file of white-space-separated samples at 16000 Hz\n"
      "  out         base name of the pitch and mask files\n"
      "  outCorr outEvCorr\n"
      "              base names of the two cross-channel correlation dumps (both or none)\n"
      "  idealPitch  text file of pitch lags in samples at 16000 Hz, one per 10-ms frame,\n"
      "              0 where a frame has none; replaces the first estimate of each frame\n"
      "\n"
      "Options (before the arguments):\n"
      "  --fmin HZ, --fmax HZ\n"
      "              the F0 range of the track (default 57.1429 to 400 Hz, pitch lags 40\n"
      "              to 280); on the default path a range beyond it widens the lags\n"
      "              searched to cover it, up to 50 to 800 Hz (lags 20 to 320); a range\n"
      "              beyond that, or fmin not below fmax, is refused. The exact path\n"
      "              searches lags 40 to 280 always\n"
      "\n"
      "Output files (<nChan> as given):\n"
      "  out.<nChan>.pitch.dat   a line \"numContour numFrame\", then one line per contour\n"
      "                          of the pitch lag of every frame (0: unvoiced;\n"
      "                          F0 = 16000 / lag Hz; frame j is centred at (j + 1) * 10 ms);\n"
      "                          beyond 60 s \"ranges numContour numFrame\", then per\n"
      "                          contour its first and last voiced frame and their lags\n"
      "  out.<nChan>.mask.dat    per contour, per voiced frame, one line of nChan mask\n"
      "                          values (a unit is in the mask when its value is above 0)\n"
      "  out.<nChan>.track.csv   the decoded F0 track: time_s,f0_hz,voiced,confidence per\n"
      "                          frame (f0_hz 0 where unvoiced; confidence: probability\n"
      "                          that the frame is voiced)\n"
      "  outCorr.<nChan>.dat, outEvCorr.<nChan>.dat\n"
      "                          per frame one line of nChan cross-channel correlations of\n"
      "                          the correlogram and of the envelope correlogram\n"
      "  out.<nChan>.run         the record of the files written together (their sizes and\n"
      "                          digests), by which readers refuse a set that mixes runs\n"
      "The names of the files written are printed on standard error at the end.\n"
      "\n";
  text += networkSearchText();
  // Opens the environment section with the variables that only this help lists; the shared ones
  // are appended under the same heading.
  text +=
      "\n"
      "Environment:\n"
      "  HARMEX_NET_DIR=DIR   a directory of network files (see Networks)\n"
      "  HARMEX_PITCH_FILE=dense|ranges\n"
      "                       the pitch file's form, whatever the length\n";
  text += kRuntimeEnvironment;
  // The exit statuses are a description only: no function here sets one, so they must be kept in
  // step with the code that does.
  text +=
      "\n"
      "Progress goes to standard output as it happens; when standard error is a terminal,\n"
      "a percentage of the run follows it there.\n"
      "Exit status: 0 done; 2 wrong argument count (a one-line usage is printed);\n"
      "255 bad input or failed output (one line on standard error names the file).\n";
  return text;
}

// Has no network section, and its first piece ends with the bare "Environment:" heading so that
// the shared variables follow directly.
std::string iterativeHelp() {
  std::string text =
      "Usage: iterative nChan input outCorr outEvCorr\n"
      "       iterative --help | -h | --version\n"
      "\n"
      "The auditory front end alone, at 20000 Hz: the gammatone filterbank and the frame\n"
      "features, then the cross-channel correlation dumps.\n"
      "\n"
      "Arguments:\n"
      "  nChan       filterbank channels: 1 to 128\n"
      "  input       the signal: an audio file (anything libsndfile reads; mixed down to\n"
      "              mono and resampled to 20000 Hz) or a text file of white-space-\n"
      "              separated samples at 20000 Hz; scaled to an RMS of 1000 on reading\n"
      "  outCorr outEvCorr\n"
      "              base names of the two cross-channel correlation dumps\n"
      "\n"
      "Output files (<nChan> as given):\n"
      "  outCorr.<nChan>.dat, outEvCorr.<nChan>.dat\n"
      "              per frame one line of nChan cross-channel correlations of the\n"
      "              correlogram and of the envelope correlogram\n"
      "  test1.txt   in the working directory: the correlogram of the frame at 1 s\n"
      "  test.txt    in the working directory: every frame's cross-channel correlations\n"
      "The names of the dumps written are printed on standard error at the end.\n"
      "\n"
      "Environment:\n";
  text += kRuntimeEnvironment;
  text +=
      "\n"
      "Exit status: 0 done; 2 wrong argument count (a one-line usage is printed);\n"
      "255 bad input or failed output (one line on standard error names the file).\n";
  return text;
}

}  // namespace

// The choice hangs on loadNetworks and not on the program's name, while the names inside each text
// are fixed.
std::string helpText(const programSettings& settings) {
  return settings.analysis.loadNetworks ? harmexHelp() : iterativeHelp();
}

// Returned without a newline; the printing caller adds it.
std::string versionLine(const programSettings& settings) {
  return std::string(settings.name) + " " + HARMEX_VERSION;
}

// The usage line is passed as an argument to "%s", so a percent sign in it would be printed as it
// stands. It goes to standard output, the hint to standard error.
void printUsage(const programSettings& settings) {
  std::printf("%s\n", settings.usageLine);
  std::fprintf(stderr, "Run '%s --help' for the full help.\n", settings.name);
}

// Answers only when the option is the sole argument, as argc counts the program name too: "--help"
// alone gives 2 and is served, "--help 64" gives 3 and returns false with nothing printed. The
// count is checked before argv[1] is read.
bool printedHelpOrVersion(const programSettings& settings, int argc, char** argv) {
  if (argc != 2) return false;
  const char* a = argv[1];
  if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
    std::fputs(helpText(settings).c_str(), stdout);
    return true;
  }
  if (std::strcmp(a, "--version") == 0) {
    std::printf("%s\n", versionLine(settings).c_str());
    return true;
  }
  return false;
}

// Standard output is flushed before the list goes to standard error; otherwise buffered progress
// text could appear after the list when both streams share a terminal or log. An empty list prints
// no lines, but the progress is still finished and the output flushed.
void reportFilesWritten(const programSettings& settings, const std::vector<std::string>& files) {
  progressFinished();
  std::fflush(stdout);
  for (const std::string& f : files)
    std::fprintf(stderr, "%s: wrote %s\n", settings.name, f.c_str());
}
