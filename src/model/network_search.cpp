/*
 * Finds network files by trying an ordered list of places and taking the first that can be opened.
 * networkSearchPlaces builds the list from a file name, an environment directory and a program
 * path; the path is the running executable's unless searchNetworksAsProgram has set another. The
 * find and locate functions walk that list and differ in how they treat a miss: findNetworkFile
 * returns the first place anyway, while locateNetworkFile throws an error listing every place
 * tried. The list is rebuilt on each call, so changes to the environment or the override take
 * effect at once.
 */
#include "model/network_search.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool fileExists(const std::string& path) {
  // Opening tests for read permission too, so a file that cannot be read is passed over and the
  // search goes on.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/opt/h/bin/run" gives "/opt/h/bin"; a bare "run" gives an empty string, which drops the
  // program-relative place from the search.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

/// The running program's path with every symbolic link resolved; empty when unknown.
std::string runningProgramPath() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

/// This build's tree with its symbolic links resolved, as /proc/self/exe names the programs
/// in it.
const std::string& buildTree() {
  static const std::string tree = [] {
    // realpath allocates its result with malloc, hence the free deleter; it returns null when the
    // tree does not exist, and the configured path is then used as it is.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(HARMEX_BUILD_TREE, nullptr),
                                                     &std::free);
    return std::string(real ? real.get() : HARMEX_BUILD_TREE);
  }();
  return tree;
}

bool liesInBuildTree(const std::string& programPath) {
  const std::string& tree = buildTree();
  // The slash test keeps a sibling out: with the tree "/w/build", "/w/build2/run" shares the
  // prefix but does not match.
  return programPath.size() > tree.size() && programPath.compare(0, tree.size(), tree) == 0 &&
         programPath[tree.size()] == '/';
}

// Guards programOverride; an empty override means the real program path.
std::mutex programLock;
std::string programOverride;

std::string searchingProgram() {
  const std::lock_guard<std::mutex> hold(programLock);
  return programOverride.empty() ? runningProgramPath() : programOverride;
}

}  // namespace

std::vector<std::string> networkSearchPlaces(const char* name, const char* envDir,
                                             const std::string& programPath) {
  std::vector<std::string> places;
  // Added unconditionally, so the list is not empty and front() is valid for the callers below.
  // The order of the pushes is the search priority.
  places.push_back(std::string("net//") + name);
  if (envDir != nullptr && envDir[0] != '\0') places.push_back(std::string(envDir) + "/" + name);
  if (liesInBuildTree(programPath))
    places.push_back(std::string(HARMEX_SOURCE_NET_DIR) + "/" + name);
  const std::string programDir = directoryOf(programPath);
  if (!programDir.empty())
    places.push_back(programDir + "/" + HARMEX_NET_DIR_FROM_BIN + "/" + name);
  places.push_back(std::string(HARMEX_NET_INSTALL_DIR) + "/" + name);
  return places;
}

void searchNetworksAsProgram(const std::string& programPath) {
  const std::lock_guard<std::mutex> hold(programLock);
  programOverride = programPath;
}

std::vector<std::string> networkFileCandidates(const char* name) {
  return networkSearchPlaces(name, std::getenv("HARMEX_NET_DIR"), searchingProgram());
}

std::string findNetworkFile(const char* name) {
  const std::vector<std::string> candidates = networkFileCandidates(name);
  for (const std::string& path : candidates)
    if (fileExists(path)) return path;
  return candidates.front();
}

std::string locateNetworkFile(const char* name, const std::vector<std::string>& extraDirs) {
  std::vector<std::string> places = networkFileCandidates(name);
  // Extra directories come last, so they cannot hide a file found in the standard places.
  for (const std::string& dir : extraDirs) places.push_back(dir + "/" + name);
  for (const std::string& path : places)
    if (fileExists(path)) return path;
  throw networkFileNotFound(name, places);
}

std::string wideNetworkName(const std::string& name) {
  const std::string suffix = ".dat";
  // Requires something before the suffix: "su.dat" gets the infix between "su" and ".dat", while a
  // name that is just ".dat" gets it at the end.
  const bool dat = name.size() > suffix.size() &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string stem = dat ? name.substr(0, name.size() - suffix.size()) : name;
  return stem + kWideNetworkInfix + (dat ? suffix : "");
}

std::string locateRangeNetworkFile(const char* name, bool wide,
                                   const std::vector<std::string>& extraDirs) {
  // A wide sibling in any place, even the last, wins over the plain file. Without one the plain
  // name is searched, and a failure then reports only the plain name's places.
  if (wide) {
    const std::string sibling = wideNetworkName(name);
    std::vector<std::string> places = networkFileCandidates(sibling.c_str());
    for (const std::string& dir : extraDirs) places.push_back(dir + "/" + sibling);
    for (const std::string& path : places)
      if (fileExists(path)) return path;
  }
  return locateNetworkFile(name, extraDirs);
}

// Only builds the error, leaving the throw to the caller; places must not be empty because its
// first entry goes into the console line.
harmexError networkFileNotFound(const char* name, const std::vector<std::string>& places) {
  std::string searched;
  for (const std::string& path : places) searched += (searched.empty() ? "" : ", ") + path;
  return harmexError(std::string(name) + ": network file not found; searched " + searched +
                         "; set HARMEX_NET_DIR to a directory that holds it",
                     "Can not open input file " + places.front() + ".");
}
