// hx-evaluate CORPUS HARMEX OUTDIR [options]
// Runs harmex on the development mixtures of CORPUS (lists/dev.mix, mix/dev/) and scores its
// contours against the reference pitch and ideal masks, per SNR, overall and per noise type:
// DR5, DR10, GPE (20 %), VDE and the masks' HIT-FA. The contours are scored three ways: the
// contour closest to the reference at each frame (an upper bound), the longest contour voiced
// at the frame, and, with --export, the target track of `harmex-export track`. With --praat,
// praat's pitch of the same mixtures is scored alongside. Writes OUTDIR/evaluation.md and
// OUTDIR/per-mixture.csv.
// Options: --nets DIR (networks; default: harmex's own search), --channels 64|128,
//          --threads N, --every N (every Nth mixture), --export PATH, --praat.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "corpus_data.h"
#include "io/file-util.h"
#include "parallel.h"
#include "scoring.h"

namespace {

struct commandLine {
  std::string corpus, harmex, out, nets, exportTool, praatScript;
  int nChan = 128;
  int threads = 4;
  int every = 1;
  bool praat = false;
};

commandLine parse(int argc, char** argv) {
  if (argc < 4) {
    std::printf(
        "Usage: hx-evaluate CORPUS HARMEX OUTDIR [--nets DIR] [--channels 64|128] [--threads N]"
        " [--every N] [--export PATH] [--praat SCRIPT]\n");
    std::exit(2);
  }
  commandLine c;
  c.corpus = argv[1];
  c.harmex = argv[2];
  c.out = argv[3];
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--nets")
      c.nets = value;
    else if (key == "--channels")
      c.nChan = std::atoi(value.c_str());
    else if (key == "--threads")
      c.threads = std::max(1, std::atoi(value.c_str()));
    else if (key == "--every")
      c.every = std::max(1, std::atoi(value.c_str()));
    else if (key == "--export")
      c.exportTool = value;
    else if (key == "--praat") {
      c.praat = true;
      c.praatScript = value;
    } else
      fail("hx-evaluate: unknown option " + key);
  }
  return c;
}

enum method { kClosest, kLongest, kTrack, kPraat, kMethods };
const char* const kMethodNames[kMethods] = {"harmex closest", "harmex longest", "harmex track",
                                            "praat"};

struct mixtureScore {
  std::string id, speaker, noise;
  int snr = 0;
  bool ran = false;
  double seconds = 0;
  pitchCounts counts[kMethods];
  bool has[kMethods] = {false, false, false, false};
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

int run(const std::string& command) { return std::system(command.c_str()); }

/// One lag per frame from a CSV "time_s,f0_hz,..." (header skipped); lag = round(16000 / F0).
std::vector<int> readF0Csv(const std::string& path, int numFrame) {
  std::vector<int> lags(numFrame, 0);
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return lags;
  char line[256];
  int j = 0;
  if (std::fgets(line, sizeof line, f) == nullptr) j = numFrame;
  while (j < numFrame && std::fgets(line, sizeof line, f) != nullptr) {
    double t, f0;
    if (std::sscanf(line, "%lf,%lf", &t, &f0) != 2) continue;
    lags[j++] = f0 > 0 ? static_cast<int>(std::lround(16000.0 / f0)) : 0;
  }
  std::fclose(f);
  return lags;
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
  run("sox -V1 -t raw -r 16000 -e floating-point -b 32 -c 1 " + quote(work + "/mix.f32") +
      " -b 16 -D " + quote(wav) + " && praat --run " + quote(cl.praatScript) + " " + quote(wav) +
      " " + quote(f0) + " 57 400 >/dev/null 2>&1");
  std::vector<int> lags(numFrame, 0);
  std::FILE* f = std::fopen(f0.c_str(), "r");
  if (f == nullptr) return lags;
  double hz;
  for (int j = 0; j < numFrame && std::fscanf(f, "%lf", &hz) == 1; ++j)
    lags[j] = hz > 0 ? static_cast<int>(std::lround(16000.0 / hz)) : 0;
  std::fclose(f);
  return lags;
}

mixtureScore evaluateMixture(const commandLine& cl, const std::vector<std::string>& row) {
  mixtureScore s;
  s.id = row[0];
  s.speaker = row[2];
  s.noise = row[4];
  s.snr = std::atoi(row[5].c_str());
  const std::string base = cl.corpus + "/mix/dev/" + s.id;
  const std::string work = cl.out + "/work/" + s.id;
  mkdir(work.c_str(), 0755);
  const std::vector<int> ref = readLags(base + ".ref");
  const idealMask ibm = readIdealMask(base + ".ibm" + std::to_string(cl.nChan));
  const std::string env = cl.nets.empty() ? "" : "HARMEX_NET_DIR=" + quote(cl.nets) + " ";
  const auto start = std::chrono::steady_clock::now();
  const int status =
      run("cd " + quote(work) + " && " + env + quote(cl.harmex) + " " + std::to_string(cl.nChan) +
          " " + quote(base + ".txt") + " res >harmex.log 2>&1");
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  harmexContours r;
  s.ran = status == 0 && readHarmexContours(work + "/res", cl.nChan, r);
  if (s.ran) {
    const std::vector<int> closest = closestContour(r, ref);
    const std::vector<int> longest = longestContour(r);
    s.counts[kClosest] = scoreTrack(ref, chosenLags(r, closest));
    scoreMasks(r, closest, ref, ibm, s.counts[kClosest]);
    s.counts[kLongest] = scoreTrack(ref, chosenLags(r, longest));
    scoreMasks(r, longest, ref, ibm, s.counts[kLongest]);
    s.has[kClosest] = s.has[kLongest] = true;
    if (!cl.exportTool.empty()) {
      run(quote(cl.exportTool) + " track -c " + std::to_string(cl.nChan) + " -o " +
          quote(work + "/track.csv") + " " + quote(work + "/res") + " >/dev/null 2>&1");
      s.counts[kTrack] = scoreTrack(ref, readF0Csv(work + "/track.csv", r.numFrame));
      s.has[kTrack] = true;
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

void printTables(std::FILE* f, const commandLine& cl, const std::vector<mixtureScore>& scores) {
  std::map<int, std::vector<pitchCounts>> bySnr;
  std::map<std::string, std::vector<pitchCounts>> byNoise;  // 0 and 5 dB only
  std::map<std::string, std::vector<pitchCounts>> bySpeaker;
  std::vector<pitchCounts> all(kMethods);
  bool has[kMethods] = {false, false, false, false};
  int ran = 0;
  double seconds = 0;
  for (const mixtureScore& s : scores) {
    ran += s.ran ? 1 : 0;
    seconds += s.seconds;
    auto& snr = bySnr[s.snr];
    snr.resize(kMethods);
    auto& noise = byNoise[s.noise];
    noise.resize(kMethods);
    auto& speaker = bySpeaker[s.speaker];
    speaker.resize(kMethods);
    for (int m = 0; m < kMethods; ++m) {
      if (!s.has[m]) continue;
      has[m] = true;
      snr[m].add(s.counts[m]);
      all[m].add(s.counts[m]);
      if (s.snr == 0 || s.snr == 5) noise[m].add(s.counts[m]);
      speaker[m].add(s.counts[m]);
    }
  }
  std::fprintf(
      f, "%zu development mixtures, %d channels; harmex completed %d (%.1f s per mixture)\n\n",
      scores.size(), cl.nChan, ran, scores.empty() ? 0.0 : seconds / scores.size());
  std::fprintf(
      f,
      "| SNR (dB) | method | DR5 %% | DR10 %% | GPE %% | VDE %% | F0/2, F0/3 %% | HIT-FA %% |\n");
  std::fprintf(f, "|---|---|---|---|---|---|---|---|\n");
  auto row = [&](const std::string& label, const std::vector<pitchCounts>& c) {
    for (int m = 0; m < kMethods; ++m) {
      if (!has[m]) continue;
      const bool masks = m == kClosest || m == kLongest;
      std::fprintf(f, "| %s | %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(), kMethodNames[m],
                   percent(c[m].dr5()).c_str(), percent(c[m].dr10()).c_str(),
                   percent(c[m].gpe()).c_str(), percent(c[m].vde()).c_str(),
                   percent(c[m].subharmonicRate()).c_str(),
                   masks ? percent(c[m].hitMinusFa()).c_str() : "-");
    }
  };
  for (const auto& kv : bySnr) row(std::to_string(kv.first), kv.second);
  row("all", all);
  auto dr10Table = [&](const char* title, const char* key,
                       const std::map<std::string, std::vector<pitchCounts>>& groups) {
    std::fprintf(f, "\n%s\n\n| %s |", title, key);
    for (int m = 0; m < kMethods; ++m)
      if (has[m]) std::fprintf(f, " %s |", kMethodNames[m]);
    std::fprintf(f, "\n|---|");
    for (int m = 0; m < kMethods; ++m)
      if (has[m]) std::fprintf(f, "---|");
    std::fprintf(f, "\n");
    for (const auto& kv : groups) {
      std::fprintf(f, "| %s |", kv.first.c_str());
      for (int m = 0; m < kMethods; ++m)
        if (has[m]) std::fprintf(f, " %s |", percent(kv.second[m].dr10()).c_str());
      std::fprintf(f, "\n");
    }
  };
  dr10Table("DR10 % per noise type, mixtures at 0 and 5 dB:", "noise", byNoise);
  dr10Table("DR10 % per speaker, all SNRs:", "speaker", bySpeaker);
}

void writePerMixture(const std::string& path, const std::vector<mixtureScore>& scores) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail(path + ": cannot create");
  std::fprintf(f, "id,noise,snr,method,dr5,dr10,gpe,vde,hit_minus_fa\n");
  for (const mixtureScore& s : scores)
    for (int m = 0; m < kMethods; ++m)
      if (s.has[m])
        std::fprintf(f, "%s,%s,%d,%s,%.4f,%.4f,%.4f,%.4f,%.4f\n", s.id.c_str(), s.noise.c_str(),
                     s.snr, kMethodNames[m], s.counts[m].dr5(), s.counts[m].dr10(),
                     s.counts[m].gpe(), s.counts[m].vde(), s.counts[m].hitMinusFa());
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-evaluate", [&] {
    const commandLine cl = parse(argc, argv);
    mkdir(cl.out.c_str(), 0755);
    mkdir((cl.out + "/work").c_str(), 0755);
    std::vector<std::vector<std::string>> rows;
    const auto table = readTable(cl.corpus + "/lists/dev.mix");
    for (size_t i = 0; i < table.size(); i += cl.every) rows.push_back(table[i]);
    std::vector<mixtureScore> scores(rows.size());
    parallelFor(static_cast<int>(rows.size()), cl.threads,
                [&](int i) { scores[i] = evaluateMixture(cl, rows[i]); });
    writePerMixture(cl.out + "/per-mixture.csv", scores);
    std::FILE* md = std::fopen((cl.out + "/evaluation.md").c_str(), "w");
    if (md == nullptr) fail(cl.out + "/evaluation.md: cannot create");
    printTables(md, cl, scores);
    std::fclose(md);
    printTables(stdout, cl, scores);
    return 0;
  });
}
