// The network search of an installed program, for tests that run inside the build tree, where
// the search also finds the source tree's networks.
#ifndef HARMEX_TESTS_SUPPORT_INSTALLED_SEARCH_H
#define HARMEX_TESTS_SUPPORT_INSTALLED_SEARCH_H

#include "model/network_search.h"

namespace hxtest {

/// While in scope, networks are searched as by a program installed under a prefix that does
/// not exist: only the working directory, $HARMEX_NET_DIR and the configured installation.
class installedSearch {
 public:
  installedSearch() { searchNetworksAsProgram(kProgram); }
  ~installedSearch() { searchNetworksAsProgram(std::string()); }
  installedSearch(const installedSearch&) = delete;
  installedSearch& operator=(const installedSearch&) = delete;

  static constexpr const char* kProgram = "/nonexistent-prefix/bin/harmex";
};

}  // namespace hxtest

#endif
