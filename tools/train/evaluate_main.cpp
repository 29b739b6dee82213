// hx-evaluate CORPUS HARMEX OUTDIR [options]
// Runs harmex on the development mixtures of CORPUS and scores its contours against the
// reference pitch and ideal masks: per condition (each SNR, clean speech, each reverberation
// time, all signals together), per noise type (0 and 5 dB) and per speaker (noisy and clean
// speech), DR5, DR10, GPE (20 %), VDE, FFE, the shares of frames at F0/2 or F0/3, at 2 F0 and at 3
// F0, and the masks' HIT-FA; per noise type and per speaker at -5 and 0 dB, each track's DR10
// against the simple rule's, naming the groups where it is more than a point below. The contours
// are scored as the contour closest to the reference at each frame (an upper bound), the longest
// contour voiced at the frame and, with --export, the two target tracks of `harmex-export track`
// (simple and learned rule). With --praat, praat's pitch of the same mixtures is scored
// alongside. The mixture sets are lists/<set>.mix with mix/<set>/ for each of --sets (default:
// dev, dev-clean and dev-reverb, those that exist). Writes OUTDIR/evaluation.md and
// OUTDIR/per-mixture.csv; when harmex or harmex-export fails on a mixture the tables are still
// written, the failures named on standard error, and the exit status is 1.
// Options: --nets DIR (networks and track weights; default: harmex's own search),
//          --channels 64|128, --threads N, --every N (every Nth mixture), --export PATH,
//          --praat SCRIPT, --praat-floor HZ and --praat-ceiling HZ (praat's search range;
//          default 57 to 400), --harmex-options "OPTIONS" (white-space-separated words put
//          before harmex's arguments, e.g. its F0 range), --sets A,B,..., --reuse yes (score
//          the harmex results and praat tracks an earlier run left in OUTDIR/work again, e.g.
//          for other track weights; the time per mixture then counts only the scoring).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "estimation/f0_track.h"
#include "estimation/track_selector.h"
#include "io/file_util.h"
#include "io/result_set.h"
#include "model/network_search.h"
#include "parallel.h"
#include "scoring.h"

namespace {

struct commandLine {
  std::string corpus, harmex, out, nets, exportTool, praatScript;
  std::vector<std::string> sets, harmexOptions;
  int nChan = 128;
  int threads = 4;
  int every = 1;
  bool praat = false;
  int praatFloor = 57, praatCeiling = 400;  ///< Hz
  bool reuse = false;  ///< keep harmex's results and praat's tracks of an earlier run
};

/// The absolute form of an existing path: harmex runs in a folder of its own per mixture, so
/// relative paths given on the command line would point elsewhere there.
std::string absolute(const std::string& path, const char* what) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr)
    fail("hx-evaluate: " + std::string(what) + " '" + path + "' not found");
  return resolved;
}

/// The white-space-separated words of text.
std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

/// Fills c from the command line; false (the usage printed) when it is too short.
bool parse(int argc, char** argv, commandLine* c) {
  optionParser options(
      "hx-evaluate",
      "Usage: hx-evaluate CORPUS HARMEX OUTDIR [--nets DIR] [--channels 64|128] [--threads N]"
      " [--every N] [--export PATH] [--praat SCRIPT] [--praat-floor HZ] [--praat-ceiling HZ]"
      " [--harmex-options \"OPTIONS\"] [--sets A,B,...] [--reuse yes]");
  const std::string channels = options.about("--channels");
  options
      .custom("--nets",
              [&](const std::string& value) { c->nets = absolute(value, "network directory"); })
      .custom("--channels",
              [&](const std::string& value) {
                c->nChan = parseInteger(channels, value, 64, 128);
                if (c->nChan != 64 && c->nChan != 128) fail(channels + " takes 64 or 128");
              })
      .integer("--threads", &c->threads, 1)
      .integer("--every", &c->every, 1)
      .custom("--export",
              [&](const std::string& value) { c->exportTool = absolute(value, "harmex-export"); })
      .custom("--praat",
              [&](const std::string& value) {
                c->praat = true;
                c->praatScript = absolute(value, "praat script");
              })
      .integer("--praat-floor", &c->praatFloor, 1)
      .integer("--praat-ceiling", &c->praatCeiling, 1)
      .custom("--harmex-options",
              [&](const std::string& value) { c->harmexOptions = splitWords(value); })
      .yesNo("--reuse", &c->reuse)
      .list("--sets", &c->sets);
  std::vector<std::string> leading;
  if (!options.parse(argc, argv, 3, &leading)) return false;
  c->corpus = absolute(leading[0], "corpus");
  c->harmex = absolute(leading[1], "harmex");
  c->out = leading[2];
  if (c->praatFloor >= c->praatCeiling)
    fail("hx-evaluate: --praat-floor " + std::to_string(c->praatFloor) +
         " is not below --praat-ceiling " + std::to_string(c->praatCeiling));
  if (c->sets.empty())
    for (const char* set : {"dev", "dev-clean", "dev-reverb"})
      if (pathExists(c->corpus + "/lists/" + set + ".mix")) c->sets.push_back(set);
  return true;
}

enum method { kClosest, kLongest, kSimple, kLearned, kLearnedSignal, kDecoded, kPraat, kMethods };
const char* const kMethodNames[kMethods] = {
    "harmex closest",          "harmex longest", "harmex simple", "harmex learned",
    "harmex learned + signal", "harmex decoded", "praat"};

/// Frames of the decoded track by confidence: [0.8, 1] and [0, 0.2], and of those the
/// reference-voiced ones.
struct calibration {
  long high = 0, highVoiced = 0, low = 0, lowVoiced = 0;
  void add(const calibration& c) {
    high += c.high, highVoiced += c.highVoiced, low += c.low, lowVoiced += c.lowVoiced;
  }
};

struct mixtureScore {
  std::string set, id, speaker, noise, condition;
  int snr = 0;
  bool noisy = false;  ///< a mixture with added noise at an SNR (not clean, not reverberant)
  bool ran = false;
  bool exported = true;
  double seconds = 0;
  pitchCounts counts[kMethods];
  selectionLoss loss[kMethods];
  bool has[kMethods] = {};
  calibration confidence;
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

/// harmex's command line for one mixture, its options first.
std::string harmexCommand(const commandLine& cl, const std::string& input) {
  std::string command = quote(cl.harmex);
  for (const std::string& option : cl.harmexOptions) command += " " + quote(option);
  return command + " " + std::to_string(cl.nChan) + " " + quote(input) + " res";
}

int run(const std::string& command) { return std::system(command.c_str()); }

/// A track CSV "time_s,f0_hz,contour" (header skipped) as lags (round(16000 / F0)) and
/// contours; false when the file is missing or does not hold numFrame rows.
bool readTrackCsv(const std::string& path, int numFrame, std::vector<int>* lags,
                  std::vector<int>* contours) {
  lags->assign(numFrame, 0);
  contours->assign(numFrame, -1);
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char line[256];
  int j = 0;
  bool ok = std::fgets(line, sizeof line, f) != nullptr;
  while (ok && std::fgets(line, sizeof line, f) != nullptr) {
    double t, f0;
    int contour;
    if (j >= numFrame || std::sscanf(line, "%lf,%lf,%d", &t, &f0, &contour) != 3) {
      ok = false;
      break;
    }
    (*lags)[j] = f0 > 0 ? static_cast<int>(std::lround(16000.0 / f0)) : 0;
    (*contours)[j++] = contour;
  }
  std::fclose(f);
  return ok && j == numFrame;
}

/// Praat's pitch of the mixture at the frame centres, in lags.
std::vector<int> praatLags(const commandLine& cl, const std::string& work,
                           const std::vector<float>& x, int numFrame) {
  float peak = 1e-9f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  std::vector<float> scaled(x.size());
  for (size_t i = 0; i < x.size(); ++i) scaled[i] = 0.9f * x[i] / peak;
  writeRawFloats(work + "/mix.f32", scaled);
  const std::string wav = work + "/mix.wav", f0 = work + "/praat.f0";
  if (!cl.reuse || !pathExists(f0))
    run("sox -V1 -t raw -r 16000 -e floating-point -b 32 -c 1 " + quote(work + "/mix.f32") +
        " -b 16 -D " + quote(wav) + " && praat --run " + quote(cl.praatScript) + " " + quote(wav) +
        " " + quote(f0) + " " + std::to_string(cl.praatFloor) + " " +
        std::to_string(cl.praatCeiling) + " >/dev/null 2>&1");
  std::vector<int> lags(numFrame, 0);
  std::FILE* f = std::fopen(f0.c_str(), "r");
  if (f == nullptr) return lags;
  double hz;
  for (int j = 0; j < numFrame && std::fscanf(f, "%lf", &hz) == 1; ++j)
    lags[j] = hz > 0 ? static_cast<int>(std::lround(16000.0 / hz)) : 0;
  std::fclose(f);
  return lags;
}

/// "clean", "reverb RT60 0.4 s" or the SNR in dB.
void describeCondition(const std::vector<std::string>& row, mixtureScore* s) {
  s->noise = row[4];
  if (s->noise == "clean") {
    s->condition = "clean";
  } else if (s->noise.rfind("reverb", 0) == 0) {
    s->condition = "reverb RT60 " + s->noise.substr(6) + " s";
  } else {
    s->noisy = true;
    s->snr = std::atoi(row[5].c_str());
    s->condition = std::to_string(s->snr) + " dB";
  }
}

/// The selector's weights in --nets for the result set at base: their ".wide" sibling, where
/// present, for a run that searched other lags than the default range, as harmex reads them.
std::string selectorWeightsIn(const commandLine& cl, const std::string& base) {
  const std::string wide = cl.nets + "/" + wideNetworkName(kTrackWeightsFile);
  if (readsWideNetworks(resultSetLagRange(resultSetRecordName(base, cl.nChan))) && pathExists(wide))
    return wide;
  return cl.nets + "/" + kTrackWeightsFile;
}

/// Scores one target track of harmex-export: rule "simple" or "learned", the latter with the
/// mixture's signal when input is not empty; false when the export failed or wrote no full
/// track.
bool scoreExportedTrack(const commandLine& cl, const std::string& work, const std::string& rule,
                        const std::string& input, const harmexResult& r,
                        const std::vector<int>& ref, const std::vector<int>& closestLags,
                        const idealMask& ibm, pitchCounts* counts, selectionLoss* loss) {
  const std::string name = rule + (input.empty() ? "" : "-signal");
  const std::string csv = work + "/" + name + ".csv";
  std::string options = " --rule " + rule;
  if (!cl.nets.empty() && rule == "learned")
    options += " --weights " + quote(selectorWeightsIn(cl, work + "/res"));
  if (!input.empty()) options += " -i " + quote(input);
  const int status =
      run(quote(cl.exportTool) + " track" + options + " -c " + std::to_string(cl.nChan) + " -o " +
          quote(csv) + " " + quote(work + "/res") + " >/dev/null 2>" +
          quote(work + "/" + name + ".log"));
  std::vector<int> lags, choice;
  if (status != 0 || !readTrackCsv(csv, r.numFrame, &lags, &choice)) return false;
  *counts = scoreTrack(ref, lags);
  *loss = lossAgainstClosest(ref, closestLags, lags);
  scoreMasks(r, choice, ref, ibm, *counts);
  return true;
}

mixtureScore evaluateMixture(const commandLine& cl, const std::string& set,
                             const std::vector<std::string>& row) {
  mixtureScore s;
  s.set = set;
  s.id = row[0];
  s.speaker = row[2];
  describeCondition(row, &s);
  const std::string base = cl.corpus + "/mix/" + set + "/" + s.id;
  const std::string work = cl.out + "/work/" + set + "-" + s.id;
  mkdir(work.c_str(), 0755);
  const std::vector<int> ref = readLags(base + ".ref");
  const idealMask ibm = readIdealMask(base + ".ibm" + std::to_string(cl.nChan));
  const std::string env = cl.nets.empty() ? "" : "HARMEX_NET_DIR=" + quote(cl.nets) + " ";
  const auto start = std::chrono::steady_clock::now();
  harmexResult r;
  const bool reused = cl.reuse && readHarmexContours(work + "/res", cl.nChan, r);
  const int status = reused ? 0
                            : run("cd " + quote(work) + " && " + env +
                                  harmexCommand(cl, base + ".txt") + " >harmex.log 2>&1");
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.ran = status == 0 && (reused || readHarmexContours(work + "/res", cl.nChan, r));
  if (s.ran) {
    const std::vector<int> closest = closestContour(r, ref);
    const std::vector<int> longest = longestContour(r);
    const std::vector<int> closestLags = chosenLags(r, closest);
    s.counts[kClosest] = scoreTrack(ref, closestLags);
    scoreMasks(r, closest, ref, ibm, s.counts[kClosest]);
    s.counts[kLongest] = scoreTrack(ref, chosenLags(r, longest));
    scoreMasks(r, longest, ref, ibm, s.counts[kLongest]);
    s.has[kClosest] = s.has[kLongest] = true;
    if (!cl.exportTool.empty()) {
      const struct {
        method m;
        const char* rule;
        std::string input;
      } tracks[] = {{kSimple, "simple", ""},
                    {kLearned, "learned", ""},
                    {kLearnedSignal, "learned", base + ".txt"}};
      for (const auto& t : tracks)
        s.has[t.m] = scoreExportedTrack(cl, work, t.rule, t.input, r, ref, closestLags, ibm,
                                        &s.counts[t.m], &s.loss[t.m]);
      s.exported = s.has[kSimple] && s.has[kLearned] && s.has[kLearnedSignal];
    }
    const std::string trackFile = work + "/res." + std::to_string(cl.nChan) + ".track.csv";
    if (pathExists(trackFile)) {
      const f0Track track = readF0Table(trackFile, r.numFrame);
      std::vector<int> lags;
      std::vector<double> confidence;
      for (const f0Frame& f : track) {
        lags.push_back(f.voiced ? static_cast<int>(std::lround(16000.0 / f.f0Hz)) : 0);
        confidence.push_back(f.confidence);
      }
      s.has[kDecoded] = true;
      s.counts[kDecoded] = scoreTrack(ref, lags);
      s.loss[kDecoded] = lossAgainstClosest(ref, closestLags, lags);
      for (int j = 0; j < r.numFrame; ++j) {
        const bool voiced = j < static_cast<int>(ref.size()) && ref[j] > 0;
        if (confidence[j] >= 0.8) s.confidence.high += 1, s.confidence.highVoiced += voiced;
        if (confidence[j] <= 0.2) s.confidence.low += 1, s.confidence.lowVoiced += voiced;
      }
    }
  }
  if (cl.praat) {
    const std::vector<float> x = readTextFloats((base + ".txt").c_str());
    s.counts[kPraat] = scoreTrack(ref, praatLags(cl, work, x, static_cast<int>(ref.size())));
    s.has[kPraat] = true;
  }
  return s;
}

std::string percent(double v) {
  char b[16];
  std::snprintf(b, sizeof b, "%.1f", 100.0 * v);
  return b;
}

/// Counts per method of one group of mixtures.
struct groupCounts {
  pitchCounts counts[kMethods];
  selectionLoss loss[kMethods];
  bool has[kMethods] = {};
  void add(const mixtureScore& s) {
    for (int m = 0; m < kMethods; ++m)
      if (s.has[m]) {
        has[m] = true;
        counts[m].add(s.counts[m]);
        loss[m].add(s.loss[m]);
      }
  }
};
using groupList = std::vector<std::pair<std::string, groupCounts>>;

/// Adds s to the group named label, keeping the groups in the order first seen.
void addTo(groupList* groups, const std::string& label, const mixtureScore& s) {
  for (auto& g : *groups)
    if (g.first == label) {
      g.second.add(s);
      return;
    }
  groups->push_back({label, groupCounts()});
  groups->back().second.add(s);
}

void printMetricTable(std::FILE* f, const char* title, const char* key, const groupList& groups) {
  if (groups.empty()) return;
  std::fprintf(f, "\n%s\n\n| %s | method | DR5 %% | DR10 %% | GPE %% | VDE %% | FFE %% |", title,
               key);
  std::fprintf(f, " F0/2, F0/3 %% | 2 F0 %% | 3 F0 %% | HIT-FA %% |\n");
  std::fprintf(f, "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [label, g] : groups)
    for (int m = 0; m < kMethods; ++m) {
      if (!g.has[m]) continue;
      const pitchCounts& c = g.counts[m];
      // Neither praat nor the track file names a contour whose mask could be scored.
      const bool masks = m != kPraat && m != kDecoded;
      std::fprintf(f, "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(),
                   kMethodNames[m], percent(c.dr5()).c_str(), percent(c.dr10()).c_str(),
                   percent(c.gpe()).c_str(), percent(c.vde()).c_str(), percent(c.ffe()).c_str(),
                   percent(c.subharmonicRate()).c_str(), percent(c.doubledRate()).c_str(),
                   percent(c.tripledRate()).c_str(), masks ? percent(c.hitMinusFa()).c_str() : "-");
    }
}

/// The tracks held to the simple rule's DR10, and by how much they may fall below it.
constexpr method kTracksAgainstSimple[] = {kLearned, kLearnedSignal, kDecoded};
constexpr double kShortfallPoints = 1.0;

/// The mixtures at the SNRs where no noise type or speaker may lose against the simple rule.
bool atLowSnr(const mixtureScore& s) { return s.noisy && (s.snr == -5 || s.snr == 0); }

std::string points(double v) {
  char b[16];
  std::snprintf(b, sizeof b, "%+.1f", 100.0 * v);
  return b;
}

/// Per group, the simple rule's DR10 and each track's with its difference in points; then, per
/// track, the groups where it lies more than kShortfallPoints below the simple rule.
void printShortfallTable(std::FILE* f, const char* title, const char* key,
                         const groupList& groups) {
  if (groups.empty()) return;
  std::fprintf(f, "\n%s\n\n| %s | %s |", title, key, kMethodNames[kSimple]);
  for (method m : kTracksAgainstSimple) std::fprintf(f, " %s |", kMethodNames[m]);
  std::fprintf(f, "\n|---|---|");
  for (size_t i = 0; i < std::size(kTracksAgainstSimple); ++i) std::fprintf(f, "---|");
  std::fprintf(f, "\n");
  std::vector<std::string> below[kMethods];
  for (const auto& [label, g] : groups) {
    if (!g.has[kSimple]) continue;
    const double simple = g.counts[kSimple].dr10();
    std::fprintf(f, "| %s | %s |", label.c_str(), percent(simple).c_str());
    for (method m : kTracksAgainstSimple) {
      if (!g.has[m]) {
        std::fprintf(f, " - |");
        continue;
      }
      const double difference = g.counts[m].dr10() - simple;
      std::fprintf(f, " %s (%s) |", percent(g.counts[m].dr10()).c_str(),
                   points(difference).c_str());
      if (100.0 * difference < -kShortfallPoints)
        below[m].push_back(label + " " + points(difference));
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\nMore than %.0f point of DR10 below the simple rule:", kShortfallPoints);
  for (method m : kTracksAgainstSimple) {
    std::string list;
    for (const std::string& b : below[m]) list += (list.empty() ? " " : ", ") + b;
    std::fprintf(f, " %s:%s;", kMethodNames[m], list.empty() ? " none" : list.c_str());
  }
  std::fprintf(f, "\n");
}

std::string share(long part, long whole) {
  return percent(whole > 0 ? static_cast<double>(part) / whole : 0.0);
}

/// For the exported tracks: what they do on the frames the closest contour gets right.
void printLossTable(std::FILE* f, const char* title, const groupList& groups) {
  if (groups.empty()) return;
  std::fprintf(f,
               "\n%s\n\n| group | method | reachable frames | found %% | unvoiced %% |"
               " F0/2, F0/3 %% | 2 F0, 3 F0 %% | other contour %% | false voicing %% |\n"
               "|---|---|---|---|---|---|---|---|---|\n",
               title);
  for (const auto& [label, g] : groups)
    for (int m : {kSimple, kLearned, kLearnedSignal, kDecoded}) {
      if (!g.has[m]) continue;
      const selectionLoss& l = g.loss[m];
      std::fprintf(
          f, "| %s | %s | %ld | %s | %s | %s | %s | %s | %s |\n", label.c_str(), kMethodNames[m],
          l.reachable, share(l.found, l.reachable).c_str(), share(l.unvoiced, l.reachable).c_str(),
          share(l.belowOctave, l.reachable).c_str(), share(l.aboveOctave, l.reachable).c_str(),
          share(l.elsewhere, l.reachable).c_str(), share(l.falseVoiced, l.unvoicedRef).c_str());
    }
}

/// True for the speakers of the natural recordings, whose reference pitch comes from the
/// laryngograph; the synthetic voices' reference is praat's pitch of their clean signal, so on
/// their clean speech praat scores itself.
bool hasLaryngographReference(const std::string& speaker) { return speaker.rfind("fda-", 0) == 0; }

/// Groups in a fixed order: SNRs ascending, then clean (all, then split by the source of the
/// reference when both occur), then reverberation times ascending, then every signal of the
/// sets together when they hold more than one kind (noisy, clean, reverberant).
groupList byCondition(const std::vector<mixtureScore>& scores) {
  std::map<int, groupCounts> snr;
  std::map<std::string, groupCounts> reverb;
  groupCounts noisy, clean, allReverb, everySignal;
  std::map<bool, groupCounts> cleanByReference;  // true: laryngograph reference
  bool anyNoisy = false, anyClean = false;
  for (const mixtureScore& s : scores) {
    everySignal.add(s);
    if (s.noisy) {
      snr[s.snr].add(s);
      noisy.add(s);
      anyNoisy = true;
    } else if (s.condition == "clean") {
      clean.add(s);
      cleanByReference[hasLaryngographReference(s.speaker)].add(s);
      anyClean = true;
    } else {
      reverb[s.condition].add(s);
      allReverb.add(s);
    }
  }
  groupList groups;
  for (const auto& [value, g] : snr) groups.push_back({std::to_string(value) + " dB", g});
  if (anyNoisy) groups.push_back({"all SNRs", noisy});
  if (anyClean) groups.push_back({"clean", clean});
  if (cleanByReference.size() == 2) {
    groups.push_back({"clean, laryngograph reference", cleanByReference[true]});
    groups.push_back({"clean, praat reference", cleanByReference[false]});
  }
  for (const auto& [label, g] : reverb) groups.push_back({label, g});
  if (!reverb.empty()) groups.push_back({"reverb, all", allReverb});
  if (int(anyNoisy) + int(anyClean) + int(!reverb.empty()) > 1)
    groups.push_back({"all signals", everySignal});
  return groups;
}

/// The decoded track's confidence against the reference, per kind of signal.
void printCalibration(std::FILE* f, const std::vector<mixtureScore>& scores) {
  std::map<std::string, calibration> kinds;
  std::vector<std::string> order;
  for (const mixtureScore& s : scores) {
    if (!s.has[kDecoded]) continue;
    const std::string kind = s.noisy ? "noisy" : s.condition == "clean" ? "clean" : "reverberant";
    for (const std::string& k : {kind, std::string("all signals")}) {
      if (kinds.find(k) == kinds.end()) order.push_back(k);
      kinds[k].add(s.confidence);
    }
  }
  if (kinds.empty()) return;
  std::fprintf(f,
               "\nConfidence of the decoded track (frames with confidence in [0.8, 1] and in "
               "[0, 0.2], and the share of them voiced in the reference):\n\n"
               "| signals | frames in [0.8, 1] | reference-voiced %% | frames in [0, 0.2] |"
               " reference-voiced %% |\n|---|---|---|---|---|\n");
  std::sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return (a == "all signals") < (b == "all signals") ||
           ((a == "all signals") == (b == "all signals") && a < b);
  });
  for (const std::string& k : order) {
    const calibration& c = kinds[k];
    std::fprintf(f, "| %s | %ld | %s | %ld | %s |\n", k.c_str(), c.high,
                 share(c.highVoiced, c.high).c_str(), c.low, share(c.lowVoiced, c.low).c_str());
  }
}

void printTables(std::FILE* f, const commandLine& cl, const std::vector<mixtureScore>& scores) {
  int ran = 0;
  double seconds = 0;
  groupList byNoise, bySpeakerNoisy, bySpeakerClean, lossBySnr, lossBySpeaker, lowByNoise,
      lowBySpeaker;
  for (const mixtureScore& s : scores) {
    ran += s.ran ? 1 : 0;
    seconds += s.seconds;
    if (atLowSnr(s)) {
      addTo(&lowByNoise, s.noise, s);
      addTo(&lowBySpeaker, s.speaker, s);
    }
    if (s.noisy && (s.snr == 0 || s.snr == 5)) {
      addTo(&byNoise, s.noise, s);
      addTo(&lossBySnr, std::to_string(s.snr) + " dB", s);
      addTo(&lossBySpeaker, s.speaker + ", " + std::to_string(s.snr) + " dB", s);
    }
    if (s.noisy) addTo(&bySpeakerNoisy, s.speaker, s);
    if (s.condition == "clean") addTo(&bySpeakerClean, s.speaker, s);
  }
  std::fprintf(f,
               "%zu development mixtures, %d channels; harmex completed %d (%.1f s per mixture)\n",
               scores.size(), cl.nChan, ran, scores.empty() ? 0.0 : seconds / scores.size());
  printMetricTable(f, "Per condition:", "condition", byCondition(scores));
  printMetricTable(f, "Per noise type, mixtures at 0 and 5 dB:", "noise", byNoise);
  printMetricTable(f, "Per speaker, noisy mixtures (all SNRs):", "speaker", bySpeakerNoisy);
  printMetricTable(f, "Per speaker, clean speech:", "speaker", bySpeakerClean);
  printShortfallTable(f, "DR10 % per noise type, mixtures at -5 and 0 dB, against the simple rule:",
                      "noise", lowByNoise);
  printShortfallTable(f, "DR10 % per speaker, mixtures at -5 and 0 dB, against the simple rule:",
                      "speaker", lowBySpeaker);
  std::sort(lossBySnr.begin(), lossBySnr.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(lossBySpeaker.begin(), lossBySpeaker.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  printLossTable(f,
                 "Where the tracks lose against the closest contour, at 0 and 5 dB (% of the "
                 "reference-voiced frames where a contour is within 10 %; false voicing: % of "
                 "the reference-unvoiced frames):",
                 lossBySnr);
  printLossTable(f, "The same per speaker:", lossBySpeaker);
  printCalibration(f, scores);
}

void writePerMixture(const std::string& path, const std::vector<mixtureScore>& scores) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail(path + ": cannot create");
  std::fprintf(f, "set,id,speaker,condition,noise,method,dr5,dr10,gpe,vde,ffe,hit_minus_fa\n");
  for (const mixtureScore& s : scores)
    for (int m = 0; m < kMethods; ++m)
      if (s.has[m])
        std::fprintf(f, "%s,%s,%s,%s,%s,%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", s.set.c_str(),
                     s.id.c_str(), s.speaker.c_str(), s.condition.c_str(), s.noise.c_str(),
                     kMethodNames[m], s.counts[m].dr5(), s.counts[m].dr10(), s.counts[m].gpe(),
                     s.counts[m].vde(), s.counts[m].ffe(), s.counts[m].hitMinusFa());
  std::fclose(f);
}

/// Names the mixtures harmex or harmex-export failed on; their number.
int reportFailures(const commandLine& cl, const std::vector<mixtureScore>& scores) {
  int harmexFailed = 0, exportFailed = 0;
  for (const mixtureScore& s : scores) {
    harmexFailed += s.ran ? 0 : 1;
    exportFailed += s.ran && !s.exported ? 1 : 0;
  }
  if (harmexFailed > 0)
    std::fprintf(stderr,
                 "hx-evaluate: harmex completed %zu of %zu mixtures (logs: %s/work/*/harmex.log)\n",
                 scores.size() - harmexFailed, scores.size(), cl.out.c_str());
  if (exportFailed > 0)
    std::fprintf(stderr,
                 "hx-evaluate: harmex-export failed on %d mixtures (logs: "
                 "%s/work/*/{simple,learned}*.log)\n",
                 exportFailed, cl.out.c_str());
  return harmexFailed + exportFailed;
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-evaluate", [&] {
    commandLine cl;
    if (!parse(argc, argv, &cl)) return kUsageStatus;
    mkdir(cl.out.c_str(), 0755);
    cl.out = absolute(cl.out, "output directory");
    mkdir((cl.out + "/work").c_str(), 0755);
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const std::string& set : cl.sets) {
      const auto table = readTable(cl.corpus + "/lists/" + set + ".mix");
      for (size_t i = 0; i < table.size(); i += cl.every) rows.push_back({set, table[i]});
    }
    if (rows.empty()) fail("hx-evaluate: no mixtures in " + cl.corpus + "/lists");
    std::vector<mixtureScore> scores(rows.size());
    parallelFor(static_cast<int>(rows.size()), cl.threads,
                [&](int i) { scores[i] = evaluateMixture(cl, rows[i].first, rows[i].second); });
    writePerMixture(cl.out + "/per-mixture.csv", scores);
    std::FILE* md = std::fopen((cl.out + "/evaluation.md").c_str(), "w");
    if (md == nullptr) fail(cl.out + "/evaluation.md: cannot create");
    printTables(md, cl, scores);
    std::fclose(md);
    printTables(stdout, cl, scores);
    return reportFailures(cl, scores) > 0 ? 1 : 0;
  });
}
