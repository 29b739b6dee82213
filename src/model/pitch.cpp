/*
 * Manages the lifetime of the network weights, the probability plane and the contour store.
 * Weights outlast stores: each newPitchPara drops the previous contours, memos and counters but
 * keeps the networks. After construction there is no store until newPitchPara runs.
 */
#include "model/pitch.h"

#include <algorithm>
#include <string>

pitchMask::pitchMask(featurePara params, analysisSettings settings)
    : feature(params, settings),
      pitchParaAllocated(0),
      numContour(0),
      unitProb(nullptr),
      unitProbEvaluations(0),
      probabilitiesComplete(false) {
  if (settings.loadNetworks) readNetworks();
}

void pitchMask::readNetworks(const std::vector<std::string>& extraDirs) {
  const networkFileNames names = networkFilesFor(nChan);
  const bool wide = usesWideNetworks();
  const std::string su = locateRangeNetworkFile(names.singleUnit, wide, extraDirs);
  const std::string mu = locateRangeNetworkFile(names.multiUnit, wide, extraDirs);
  const std::string twoCF = locateRangeNetworkFile(names.twoCandidate, wide, extraDirs);
  readNet(su.c_str(), mu.c_str(), twoCF.c_str());
}

pitchMask::~pitchMask() {
  if (pitchParaAllocated > 0) deletePitchPara();
}

void pitchMask::readNet(const char* suFile, const char* muFile, const char* twoCFFile) {
  readSingleUnitFile(suFile, nChan, suNet);
  readMultiUnitFile(muFile, nChan, muNet);
  readTwoCandidateFile(twoCFFile, twoCFNet);
  networksLoaded = true;
  // Drops the layout made from the previous weights; prepareMultiUnitProbs lays out muNet again
  // only when none is loaded.
  muLayer.clear();
}

void pitchMask::newPitchPara(bool withProbabilities) {
  // This also nulls unitProb, so a store made without probabilities has no plane and framesReady
  // returns at once.
  if (pitchParaAllocated > 0) deletePitchPara();
  if (withProbabilities) {
    const size_t entries = static_cast<size_t>(numFrame) * nChan * probSlots();
    unitProb = unitProbMemory.reserve(entries);
    // Without this mark, on-demand reads could take leftover memory for computed probabilities.
    if (!networksLoaded) std::fill(unitProb, unitProb + entries, kNotComputed);
  }
  unitProbEvaluations = 0;
  probabilitiesComplete = false;
  muLayer.clear();
  // Emptied memos differ in size from numFrame, so searches bypass them until
  // markProbabilitiesComplete.
  searchMemo.clear();
  rowMemo.clear();
  numContour = 0;
  contours.clear();
  contours.resize(kInitialContourRecords);
  pitchParaAllocated = 1;
}

void pitchMask::reserveProbabilities(int frames) {
  unitProbMemory.reserve(static_cast<size_t>(frames) * nChan * probSlots());
}

void pitchMask::deletePitchPara() {
  unitProb = nullptr;  // its memory stays with unitProbMemory for the next plane
  for (int k = 0; k < static_cast<int>(contours.size()); ++k) deleteContour(k);
  contours.clear();
  pitchParaAllocated = 0;
}
