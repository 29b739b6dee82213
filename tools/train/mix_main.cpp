// hx-mix CORPUS SPLIT MIXES SNRS [THREADS [NOISE [SET]]]
// Mixes every clean utterance of lists/SPLIT.clean with MIXES noises (types in rotation, or
// NOISE alone; SNRs in dB from the comma-separated list SNRS, also in rotation) and writes, per
// mixture <id> under CORPUS/mix/SET/ (SET defaults to SPLIT): <id>.txt (the mixture as harmex
// reads it), <id>.target.f32 and <id>.noise.f32 (the premixed signals), <id>.ref (reference
// lags), <id>.ibm64 and <id>.ibm128 (ideal masks); and the table lists/SET.mix: id clean
// speaker gender noise snr.
// Two conditions instead of a noise: NOISE "clean" keeps the speech alone, NOISE "reverb"
// convolves it with a generated room response (RT60 0.2, 0.4, 0.6, 0.8 s in rotation; the
// noise column then reads "reverb0.4" etc.) and adds nothing; both write "-" as the SNR.
// NOISE "recordedtalker" adds one other talker as "talker" does, taken from the recorded voices
// of the split when it has any besides the target's speaker; it is not part of the rotation.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "arguments.h"
#include "common/error.h"
#include "corpus_data.h"
#include "ideal_mask.h"
#include "noise_gen.h"
#include "parallel.h"

namespace {

constexpr std::uint64_t kMixSeed = 20261222;
constexpr double kTargetRms = 1000.0;  // 16-bit integer scale

struct mixPlan {
  std::string id, clean, speaker, gender, noise;
  int snr;
  double rt60 = 0.0;  ///< seconds; 0: no reverberation
  std::uint64_t seed;
};

constexpr double kRt60s[] = {0.2, 0.4, 0.6, 0.8};

/// Conditions without added noise.
bool isNoiseFree(const std::string& noise) { return noise == "clean" || noise == "reverb"; }

/// Conditions that only a NOISE argument selects.
bool isOutsideRotation(const std::string& noise) {
  return isNoiseFree(noise) || noise == kRecordedTalkerNoise;
}

/// SNRs in dB.
std::vector<int> parseSnrs(const std::string& list) {
  std::vector<int> snrs;
  for (const std::string& item : splitCommaList(list))
    snrs.push_back(parseInteger("hx-mix: SNRS", item, -100, 100));
  if (snrs.empty()) fail("hx-mix: empty SNR list");
  return snrs;
}

double meanSquare(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : e / static_cast<double>(x.size());
}

void scale(std::vector<float>& x, double gain) {
  for (float& v : x) v = static_cast<float>(v * gain);
}

void makeMixture(const std::string& corpus, const std::string& set, const mixPlan& p,
                 const noiseSources& sources) {
  std::vector<float> target = readRawFloats(corpus + "/clean/" + p.clean + ".f32");
  const std::vector<int> ref = readLags(corpus + "/clean/" + p.clean + ".ref");
  randomStream rng(p.seed);
  if (p.rt60 > 0.0) target = convolveSameLength(target, roomImpulseResponse(p.rt60, rng));
  scale(target, kTargetRms / std::sqrt(meanSquare(target) + 1e-30));
  const int n = static_cast<int>(target.size());
  std::vector<float> noise(n, 0.0f);
  if (!isNoiseFree(p.noise)) {
    noise = makeNoise(p.noise, n, sources, p.speaker, rng);
    const double wanted = meanSquare(target) / std::pow(10.0, p.snr / 10.0);
    scale(noise, std::sqrt(wanted / (meanSquare(noise) + 1e-30)));
  }
  std::vector<float> mixture(n);
  for (int i = 0; i < n; ++i) mixture[i] = target[i] + noise[i];

  const std::string base = corpus + "/mix/" + set + "/" + p.id;
  writeRawFloats(base + ".target.f32", target);
  writeRawFloats(base + ".noise.f32", noise);
  writeTextSignal(base + ".txt", mixture);
  std::vector<int> lags(frameCount(n), 0);
  for (size_t j = 0; j < lags.size() && j < ref.size(); ++j) lags[j] = ref[j];
  writeLags(base + ".ref", lags);
  for (int nChan : {64, 128})
    writeIdealMask(base + ".ibm" + std::to_string(nChan), computeIdealMask(target, noise, nChan));
}

noiseSources loadSources(const std::string& corpus, const std::string& split) {
  noiseSources s;
  const std::string noiseList = corpus + "/lists/" + split + ".noise";
  struct stat st;
  if (stat(noiseList.c_str(), &st) == 0)
    for (const auto& row : readTable(noiseList))
      s.natural.push_back(readRawFloats(corpus + "/noise/" + row[0] + ".f32"));
  for (const auto& row : readTable(corpus + "/lists/" + split + ".clean"))
    s.speech.push_back(
        {row[1], readRawFloats(corpus + "/clean/" + row[0] + ".f32"), isRecordedSpeaker(row[1])});
  s.speechSpectrum = averagePowerSpectrum(s.speech);
  return s;
}

/// The whole run; refusals as harmexError.
int mix(int argc, char** argv) {
  if (argc < 5 || argc > 8) {
    std::printf("Usage: hx-mix CORPUS SPLIT MIXES SNRS [THREADS [NOISE [SET]]]\n");
    return kUsageStatus;
  }
  const std::string corpus = argv[1], split = argv[2];
  const std::string set = argc == 8 ? argv[7] : split;
  const int mixes = parseInteger("hx-mix: MIXES", argv[3], 1);
  const std::vector<int> snrs = parseSnrs(argv[4]);
  const int threads = argc >= 6 ? parseInteger("hx-mix: THREADS", argv[5], 1) : 4;
  const noiseSources sources = loadSources(corpus, split);
  std::vector<std::string> types = noiseTypes(!sources.natural.empty());
  if (argc >= 7) {
    if (!isOutsideRotation(argv[6]) &&
        std::find(types.begin(), types.end(), argv[6]) == types.end())
      fail(std::string("hx-mix: unknown noise type ") + argv[6]);
    types = {argv[6]};
  }

  std::vector<mixPlan> plan;
  const auto clean = readTable(corpus + "/lists/" + split + ".clean");
  for (size_t i = 0; i < clean.size(); ++i)
    for (int m = 0; m < mixes; ++m) {
      mixPlan p;
      p.clean = clean[i][0];
      p.speaker = clean[i][1];
      p.gender = clean[i][2];
      p.noise = types[(i * mixes + m) % types.size()];
      p.snr = snrs[(i + m) % snrs.size()];
      if (p.noise == "reverb") p.rt60 = kRt60s[(i * mixes + m) % std::size(kRt60s)];
      p.id = p.clean + "_" + std::to_string(m);
      p.seed = seedFor(kMixSeed, set + "/" + p.id);
      plan.push_back(p);
    }
  mkdir((corpus + "/mix").c_str(), 0755);
  mkdir((corpus + "/mix/" + set).c_str(), 0755);

  parallelFor(static_cast<int>(plan.size()), threads,
              [&](int i) { makeMixture(corpus, set, plan[i], sources); });

  std::FILE* f = std::fopen((corpus + "/lists/" + set + ".mix").c_str(), "w");
  if (f == nullptr) fail(corpus + "/lists/" + set + ".mix: cannot create");
  for (const mixPlan& p : plan) {
    char rt60[16];
    std::snprintf(rt60, sizeof rt60, "%.1f", p.rt60);
    const std::string noise = p.rt60 > 0.0 ? p.noise + rt60 : p.noise;
    const std::string snr = isNoiseFree(p.noise) ? "-" : std::to_string(p.snr);
    std::fprintf(f, "%s %s %s %s %s %s\n", p.id.c_str(), p.clean.c_str(), p.speaker.c_str(),
                 p.gender.c_str(), noise.c_str(), snr.c_str());
  }
  std::fclose(f);
  std::printf("hx-mix: %zu %s mixtures\n", plan.size(), set.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingErrors("hx-mix", [&] { return mix(argc, argv); });
}
