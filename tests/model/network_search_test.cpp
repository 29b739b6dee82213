// Where a network file is looked for: the places in their order for a program in the build
// tree, an installed one and one of unknown location, and the refusal of a file found nowhere.
#include "model/network_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/installed_search.h"
#include "support/temp_dir.h"

namespace {

using places = std::vector<std::string>;

// The environment value and the program path are passed as arguments, so the expected lists depend
// on neither the caller's environment nor where the test binary lies.
TEST(NetworkSearch, PlacesInOrderForEachKindOfProgram) {
  // Adjacent string literals are joined at compile time, so these macros must expand to string
  // literals, not to expressions.
  const std::string src = HARMEX_SOURCE_DIR "/net/su.dat";
  const std::string installed = HARMEX_NET_INSTALL_DIR "/su.dat";
  struct searchCase {
    const char* what;
    // Null and the empty string both stand for no directory named: neither adds a place to the
    // list.
    const char* envDir;
    std::string program;
    places expected;
  };
  // The build tree has to match as a whole path component: the "-other" program shares its leading
  // characters, yet its list must not contain the source tree.
  const searchCase cases[] = {
      {"build tree, no directory named",
       nullptr,
       HARMEX_BUILD_TREE "/src/harmex",
       {"net//su.dat", src, HARMEX_BUILD_TREE "/src/" HARMEX_NET_DIR_FROM_BIN "/su.dat",
        installed}},
      {"build tree, HARMEX_NET_DIR before the source tree",
       "/nets",
       HARMEX_BUILD_TREE "/tools/export/harmex-export",
       {"net//su.dat", "/nets/su.dat", src,
        HARMEX_BUILD_TREE "/tools/export/" HARMEX_NET_DIR_FROM_BIN "/su.dat", installed}},
      {"installed elsewhere: no source tree",
       "",
       "/opt/hx/bin/harmex",
       {"net//su.dat", "/opt/hx/bin/" HARMEX_NET_DIR_FROM_BIN "/su.dat", installed}},
      {"a name that only starts like the build tree",
       nullptr,
       HARMEX_BUILD_TREE "-other/harmex",
       {"net//su.dat", HARMEX_BUILD_TREE "-other/" HARMEX_NET_DIR_FROM_BIN "/su.dat", installed}},
      {"unknown program", nullptr, "", {"net//su.dat", installed}},
  };
  for (const searchCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(networkSearchPlaces("su.dat", c.envDir, c.program), c.expected);
  }
}

TEST(NetworkSearch, TheBuildTreesProgramsFindTheSourceNetworksFromAnyFolder) {
  hxtest::tempDir elsewhere;
  // Declared after the temporary directory, so it is destroyed first, while that directory still
  // exists.
  const hxtest::scopedWorkingDirectory cwd(elsewhere.path());
  const hxtest::scopedEnv noDir("HARMEX_NET_DIR", nullptr);
  // This test runs from the build tree.
  EXPECT_EQ(findNetworkFile("su.dat"), HARMEX_SOURCE_DIR "/net/su.dat");
  EXPECT_EQ(locateNetworkFile("track.dat"), HARMEX_SOURCE_DIR "/net/track.dat");
  // From here the candidates must be those of kProgram instead of this test binary; noDir is still
  // in force, hence the null directory below.
  const hxtest::installedSearch installed;
  EXPECT_EQ(networkFileCandidates("su.dat"),
            networkSearchPlaces("su.dat", nullptr, hxtest::installedSearch::kProgram));
}

TEST(NetworkSearch, AFileFoundNowhereNamesEveryPlaceAndHarmexNetDir) {
  hxtest::tempDir work, extra;
  const hxtest::scopedWorkingDirectory cwd(work.path());
  // A directory that does not exist is still listed among the searched places.
  const hxtest::scopedEnv env("HARMEX_NET_DIR", "/no/such/nets");
  try {
    locateNetworkFile("absent.dat", {extra.path()});
    FAIL() << "found absent.dat";
  } catch (const harmexError& e) {
    // Built while the guards are still alive, so the candidates come from the same working
    // directory and environment as the failed search.
    places expected = networkFileCandidates("absent.dat");
    // Directories given by the caller come after all the standard places.
    expected.push_back(extra.path() + "/absent.dat");
    std::string list;
    for (const std::string& p : expected) list += (list.empty() ? "" : ", ") + p;
    EXPECT_EQ(std::string(e.what()), "absent.dat: network file not found; searched " + list +
                                         "; set HARMEX_NET_DIR to a directory that holds it");
    EXPECT_EQ(e.consoleLine(), "Can not open input file net//absent.dat.");
  }
}

// A run of another lag range reads a file's ".wide" sibling where the search finds one, the
// file itself where it does not; the default range never reads a sibling.
TEST(NetworkSearch, WideSiblingsServeWideRunsWhereTheyExist) {
  EXPECT_EQ(wideNetworkName("su.dat"), "su.wide.dat");
  // Only the last dot starts the extension, so the earlier ones stay in the stem; a name without a
  // dot gets the suffix at its end.
  EXPECT_EQ(wideNetworkName("mu.8.2.dat"), "mu.8.2.wide.dat");
  EXPECT_EQ(wideNetworkName("weights"), "weights.wide");
  hxtest::tempDir work, extra;
  const hxtest::scopedWorkingDirectory cwd(work.path());
  const hxtest::scopedEnv env("HARMEX_NET_DIR", "");
  // The files stay empty, as only their presence matters here; b.dat has no wide sibling, and
  // c.dat is not created at all.
  for (const char* name : {"a.dat", "a.wide.dat", "b.dat"}) {
    std::FILE* f = std::fopen((extra.path() + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_EQ(locateRangeNetworkFile("a.dat", true, {extra.path()}), extra.path() + "/a.wide.dat");
  EXPECT_EQ(locateRangeNetworkFile("a.dat", false, {extra.path()}), extra.path() + "/a.dat");
  EXPECT_EQ(locateRangeNetworkFile("b.dat", true, {extra.path()}), extra.path() + "/b.dat");
  EXPECT_THROW(locateRangeNetworkFile("c.dat", true, {extra.path()}), harmexError);
}

}  // namespace
