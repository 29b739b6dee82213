// Where the programs find their network files and the track weights: "net//" under the working
// directory first, as the analysis has always named them, then a directory the user names
// ($HARMEX_NET_DIR), then the source tree's net/ for a program run from its build tree, then an
// installation's data directory (beside the program, then the one configured at build time).
#ifndef HARMEX_MODEL_NETWORK_SEARCH_H
#define HARMEX_MODEL_NETWORK_SEARCH_H

#include <string>
#include <vector>

#include "common/error.h"

/// Every place a network file named name is looked for by a program at programPath (an
/// absolute path; empty: unknown), in the order tried: "net//<name>" relative to the working
/// directory, <envDir>/<name> when envDir is set and not empty, <source>/net/<name> when
/// programPath lies in this build's tree, <program's dir>/../share/harmex/net/<name> (an
/// installation that was moved), and the network directory configured for installation.
std::vector<std::string> networkSearchPlaces(const char* name, const char* envDir,
                                             const std::string& programPath);

/// From now on the search looks where the program at programPath would (its build tree or its
/// installation) instead of where the running program does; empty: the running program again.
/// A caller that stands for another program, such as a test of an installed one, sets it.
void searchNetworksAsProgram(const std::string& programPath);

/// networkSearchPlaces of name for the running program (or the one set above) and
/// $HARMEX_NET_DIR.
std::vector<std::string> networkFileCandidates(const char* name);

/// The first of networkFileCandidates(name) that exists; when none does, the first one tried.
std::string findNetworkFile(const char* name);

/// The first of networkFileCandidates(name), then of extraDirs/<name>, that exists. A file
/// found nowhere is refused with networkFileNotFound.
std::string locateNetworkFile(const char* name, const std::vector<std::string>& extraDirs = {});

/// The infix of the network files for runs that search lags beyond the default range.
constexpr char kWideNetworkInfix[] = ".wide";
/// The sibling of a network file for such runs: "<stem>.wide.dat" for "<stem>.dat" (a name
/// without ".dat" gets ".wide" appended).
std::string wideNetworkName(const std::string& name);
/// With wide, the first place that holds wideNetworkName(name), searched as locateNetworkFile
/// searches; otherwise, or when none does, locateNetworkFile(name, extraDirs).
std::string locateRangeNetworkFile(const char* name, bool wide,
                                   const std::vector<std::string>& extraDirs = {});

/// The refusal of a network file found in none of places: "<name>: network file not found;
/// searched <every place>; set HARMEX_NET_DIR to a directory that holds it", with the console
/// line "Can not open input file <first place>.".
harmexError networkFileNotFound(const char* name, const std::vector<std::string>& places);

#endif
