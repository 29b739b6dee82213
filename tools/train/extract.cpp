/*
 * Turns one mixture's samples, reference lags and ideal mask, read from files sharing a base path,
 * into per-unit training inputs. The features are computed first, by an analysis object that each
 * thread keeps between utterances. A lag and a wrong lag are then settled for the frames, and the
 * inputs are read from the features at those lags. Rows of a few voiced frames are copied whole
 * before the features are released.
 */
#include "extract.h"

#include <cmath>
#include <memory>

#include "common/capacity.h"
#include "corpus_data.h"
#include "io/file_util.h"
#include "parallel.h"
#include "periphery/gamma_tone.h"
#include "programs/settings.h"

namespace {

/// harmex's analysis settings for a run searching lags.
analysisSettings settingsFor(const pitchLagRange& lags) {
  analysisSettings s = harmexSettings().analysis;
  s.lagRange = lags;
  return s;
}

/// The filterbank and feature store of harmex for one channel count and lag range.
struct analysis {
  analysis(int nChan, const pitchLagRange& lags)
      : params(makeFeaturePara(harmexSettings(), nChan)),
        bank(params.gtPara),
        feat(params, settingsFor(lags)) {}
  void run(const std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    // Integer division drops a trailing partial frame. The count is set before computeFeature
    // runs.
    feat.numFrame = n / frameStepSamples(feat.sampFreq);
    // Every channel is filtered first because computeFeature is handed the whole bank.
    for (int c = 0; c < feat.nChan; ++c) bank.filtering(x.data(), n, c);
    feat.computeFeature(&bank, n, 0);
  }
  // Declared first because members are initialised in declaration order, and bank and feat are
  // both built from params.
  featurePara params;
  gammaToneFilterBank bank;
  feature feat;
};

bool allFinite(const float* in) {
  for (int i = 0; i < kSingleUnitInputs; ++i)
    if (!std::isfinite(in[i])) return false;
  return true;
}

unitRows rowsOf(const frameFeature& f, int c, int hi) {
  // Zeroed, so lags above hi read as 0; hi must not exceed kHighestPitchLag.
  unitRows r{};
  for (int l = 0; l <= hi; ++l) {
    r.acf[l] = f.acf[c][l];
    r.envAcf[l] = f.envAcf[c][l];
  }
  r.acfZeroCross = f.acfZeroCross[c];
  r.envZeroCross = f.envZeroCross[c];
  return r;
}

/// Evenly spaced voiced frames with at least four target-dominated units.
std::vector<int> pickCandidateFrames(const utteranceUnits& u, int count) {
  std::vector<int> eligible;
  for (int j = 0; j < u.numFrame; ++j) {
    if (u.ref[j] == 0) continue;
    int units = 0;
    for (int c = 0; c < u.nChan; ++c) units += u.ibm[j * u.nChan + c];
    if (units >= 4) eligible.push_back(j);
  }
  std::vector<int> picks;
  const int n = static_cast<int>(eligible.size());
  // Takes the middle of each of count equal parts: 20 eligible frames and a count of 8 give
  // indices 1, 3, 6 and so on up to 18.
  for (int k = 0; k < count && k < n; ++k) picks.push_back(eligible[(2 * k + 1) * n / (2 * count)]);
  return picks;
}

}  // namespace

utteranceUnits extractUtterance(const std::string& base, const std::string& id,
                                const extractOptions& opt) {
  const std::vector<float> x = readTextFloats((base + ".txt").c_str());
  const std::vector<int> ref = readLags(base + ".ref");
  const idealMask ibm = readIdealMask(base + ".ibm" + std::to_string(opt.nChan));
  static thread_local std::unique_ptr<analysis> a;
  // Rebuilt only when the channel count or lag range differs from this thread's previous
  // utterance.
  if (!a || a->feat.nChan != opt.nChan || a->feat.settings.lagRange != opt.lags)
    a.reset(new analysis(opt.nChan, opt.lags));
  a->run(x);

  utteranceUnits u;
  u.id = id;
  u.lags = opt.lags;
  u.nChan = opt.nChan;
  u.numFrame = a->feat.numFrame;
  // Checked before the mask is indexed with this frame and channel layout below.
  if (ibm.numFrame != u.numFrame || ibm.nChan != opt.nChan)
    fail(base + ": ideal mask does not match the signal's frames");
  u.ibm = ibm.unit;
  u.ref.assign(u.numFrame, 0);
  // Frames past the end of a short reference stay 0, as do lags outside the range, and both then
  // count as unvoiced.
  for (int j = 0; j < u.numFrame && j < static_cast<int>(ref.size()); ++j)
    if (opt.lags.holds(ref[j])) u.ref[j] = ref[j];
  // Seeded from the id and channel count, so the draws don't depend on which thread runs the
  // utterance or when.
  randomStream rng(seedFor(opt.seed, id + "/" + std::to_string(opt.nChan)));
  u.lag.resize(u.numFrame);
  for (int j = 0; j < u.numFrame; ++j) {
    const int r = rng.range(opt.lags.lo, opt.lags.hi);  // drawn for every frame: stable seeds
    u.lag[j] = u.ref[j] > 0 ? u.ref[j] : r;
  }
  u.altLag.assign(u.numFrame, 0);
  for (int j = 0, runLag = 0; j < u.numFrame; ++j) {
    const int r = rng.range(opt.lags.lo, opt.lags.hi);
    if (u.ref[j] > 0) {
      // With hi at 200, a reference of 90 gives 180, while 120 gives 0, meaning no wrong lag.
      u.altLag[j] = 2 * u.ref[j] <= opt.lags.hi ? 2 * u.ref[j] : 0;
    } else {
      // A stretch starts at frame 0 or just after a voiced frame; its first draw is held to its
      // end and the later draws are discarded.
      if (j == 0 || u.ref[j - 1] > 0) runLag = r;
      u.altLag[j] = runLag;
    }
  }
  const size_t units = static_cast<size_t>(u.numFrame) * u.nChan;
  u.suIn.resize(units * kSingleUnitInputs);
  u.altIn.assign(units * kSingleUnitInputs, 0.0f);
  u.finite.resize(units);
  for (int j = 0; j < u.numFrame; ++j)
    for (int c = 0; c < u.nChan; ++c) {
      const frameFeature& ff = a->feat.featureData[j];
      const size_t unit = static_cast<size_t>(j) * u.nChan + c;
      float* in = &u.suIn[unit * kSingleUnitInputs];
      singleUnitInputs(unitFeaturesAt(ff, c, u.lag[j]), u.lag[j], u.nChan, in);
      u.finite[unit] = allFinite(in) ? 1 : 0;
      if (u.altLag[j] > 0)
        singleUnitInputs(unitFeaturesAt(ff, c, u.altLag[j]), u.altLag[j], u.nChan,
                         &u.altIn[unit * kSingleUnitInputs]);
    }
  for (int j : pickCandidateFrames(u, opt.candidateFramesPerUtterance)) {
    candidateFrame cf;
    cf.frame = j;
    cf.ref = u.ref[j];
    for (int c = 0; c < u.nChan; ++c)
      if (u.ibm[j * u.nChan + c]) {
        // chans and rows grow together, so equal indices describe the same unit.
        cf.chans.push_back(c);
        cf.rows.push_back(rowsOf(a->feat.featureData[j], c, opt.lags.hi));
      }
    u.candidates.push_back(std::move(cf));
  }
  // Only after the last read of featureData; the analysis object itself stays for the next call.
  a->feat.deleteFeature();
  return u;
}

std::vector<utteranceUnits> extractAll(const std::string& dir, const std::vector<std::string>& ids,
                                       const extractOptions& opt, int threads) {
  std::vector<utteranceUnits> out(ids.size());
  // Each task writes only its own presized slot, so results follow the order of ids however the
  // threads run.
  parallelFor(static_cast<int>(ids.size()), threads,
              [&](int i) { out[i] = extractUtterance(dir + "/" + ids[i], ids[i], opt); });
  return out;
}
