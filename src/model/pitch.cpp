#include "model/pitch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"

namespace {

/// Whether the file can be opened for reading.
bool opensForReading(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

/// The network directory of an installation that was moved or installed under another prefix:
/// the installed layout's data directory relative to the running program's own directory.
std::string installedNetworkDirBesideProgram() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  const std::string exe(buffer.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return exe.substr(0, slash) + "/" + HARMEX_NET_DIR_FROM_BIN;
}

/// Every place a network file is looked for, in the order tried.
std::vector<std::string> networkFileCandidates(const char* name) {
  std::vector<std::string> candidates;
  candidates.push_back(std::string("net//") + name);
  const char* envDir = std::getenv("HARMEX_NET_DIR");
  if (envDir != nullptr && envDir[0] != '\0')
    candidates.push_back(std::string(envDir) + "/" + name);
  const std::string besideProgram = installedNetworkDirBesideProgram();
  if (!besideProgram.empty()) candidates.push_back(besideProgram + "/" + name);
  candidates.push_back(std::string(HARMEX_NET_INSTALL_DIR) + "/" + name);
  return candidates;
}

/// findNetworkFile for loading: a file found nowhere is refused with the console line for its
/// first place and, on standard error, every place searched.
/// The first candidate that exists; empty when none does.
std::string firstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates)
    if (opensForReading(path)) return path;
  return std::string();
}

std::string locateNetworkFile(const char* name) {
  const std::vector<std::string> candidates = networkFileCandidates(name);
  const std::string found = firstExisting(candidates);
  if (!found.empty()) return found;
  std::string searched;
  for (const std::string& path : candidates) searched += (searched.empty() ? "" : ", ") + path;
  throw harmexError(std::string(name) + ": network file not found; searched " + searched,
                    "Can not open input file " + candidates.front() + ".");
}

}  // namespace

std::string findNetworkFile(const char* name) {
  const std::vector<std::string> candidates = networkFileCandidates(name);
  const std::string found = firstExisting(candidates);
  return found.empty() ? candidates.front() : found;
}

pitchMask::pitchMask(featurePara params, analysisSettings settings)
    : feature(params, settings),
      pitchParaAllocated(0),
      numContour(0),
      unitProb(nullptr),
      unitProbEvaluations(0),
      probabilitiesComplete(false) {
  if (!settings.loadNetworks) return;
  const networkFileNames names = networkFilesFor(nChan);
  const std::string su = locateNetworkFile(names.singleUnit);
  const std::string mu = locateNetworkFile(names.multiUnit);
  const std::string twoCF = locateNetworkFile(names.twoCandidate);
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
  muLayer.clear();
}

void pitchMask::newPitchPara(bool withProbabilities) {
  if (pitchParaAllocated > 0) deletePitchPara();
  if (withProbabilities) {
    const size_t entries = static_cast<size_t>(numFrame) * nChan * kProbLagCapacity;
    unitProb = new float[entries];
    if (!networksLoaded) std::fill(unitProb, unitProb + entries, kNotComputed);
  }
  unitProbEvaluations = 0;
  probabilitiesComplete = false;
  muLayer.clear();
  searchMemo.clear();
  rowMemo.clear();
  numContour = 0;
  contours.clear();
  contours.resize(kInitialContourRecords);
  pitchParaAllocated = 1;
}

void pitchMask::deletePitchPara() {
  delete[] unitProb;
  unitProb = nullptr;
  for (int k = 0; k < static_cast<int>(contours.size()); ++k) deleteContour(k);
  contours.clear();
  pitchParaAllocated = 0;
}
