// Reading the three network files: block layouts for 64 and 128 channels, field order, byte
// order, where the files are looked up, and what happens to missing or mis-sized files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/float_file.h"
#include "model/pitch.h"
#include "support/installed_search.h"
#include "support/model_fixture.h"
#include "support/net_fixture.h"
#include "support/refusal.h"
#include "support/temp_dir.h"

namespace {

using hxtest::tempDir;

/// Floats 0, 1, 2, ... so that every field read shows the file position it came from.
std::vector<float> positions(int count) {
  // Floats hold whole numbers exactly up to 2^24, and the largest file here has 128 * 175 = 22400
  // values, so the tests can compare with plain equality.
  std::vector<float> v(count);
  for (int i = 0; i < count; ++i) v[i] = static_cast<float>(i);
  return v;
}

// Paths of the single-unit, multi-unit and two-candidate files, in the order readNet takes them.
struct fileSet {
  std::string su, mu, twoCF;
};

// The sizes are those readNet accepts: 41 floats per channel, one multi-unit block per channel,
// and 39 floats for three two-candidate blocks of 13. The error tests start from such a set and
// spoil one file.
fileSet writePositionCodedFiles(const tempDir& dir, int nChan) {
  fileSet f{dir.file("su"), dir.file("mu"), dir.file("twoCF")};
  writeFloatFile(f.su, positions(nChan * 41));
  writeFloatFile(f.mu, positions(nChan * multiUnitBlockFloats(nChan)));
  writeFloatFile(f.twoCF, positions(39));
  return f;
}

// Starts without loaded networks, so that a test can call readNet on files of its own choice.
std::unique_ptr<pitchMask> newMask(int nChan) {
  return std::make_unique<pitchMask>(hxtest::harmexParams(nChan), hxtest::withoutNetworks());
}

class NetworkFileLayout : public ::testing::TestWithParam<int> {};

TEST_P(NetworkFileLayout, MapsEveryFieldOfEveryBlockWithBiasesBeforeOutputWeights) {
  const int nChan = GetParam();
  tempDir dir;
  const fileSet files = writePositionCodedFiles(dir, nChan);
  auto pm = newMask(nChan);
  // No value in the files is negative, so if -7 is still there after reading, entry 0 was not
  // touched.
  pm->twoCFNet[0].outBias = -7.0f;
  pm->twoCFNet[0].inWeight[0][0] = -7.0f;
  pm->readNet(files.su.c_str(), files.mu.c_str(), files.twoCF.c_str());

  for (int c = 0; c < nChan; ++c) {
    const singleUnitNet& s = pm->suNet[c];
    // A block is 6 * 5 input weights, 5 hidden biases, 5 output weights and 1 output bias, 41
    // floats. For channel 2 the block starts at 82, and inWeight[1][3] must read 82 + 5 + 3 = 90.
    const float base = 41.0f * c;
    for (int i = 0; i < 6; ++i)
      for (int h = 0; h < 5; ++h) ASSERT_EQ(s.inWeight[i][h], base + 5 * i + h) << c;
    for (int h = 0; h < 5; ++h) {
      ASSERT_EQ(s.hidBias[h], base + 30 + h) << c;
      ASSERT_EQ(s.outWeight[h], base + 35 + h) << c;
    }
    ASSERT_EQ(s.outBias, base + 40) << c;
  }

  // Written as literals so that the expected layout does not lean on multiUnitBlockFloats. A block
  // holds two weights per input plus 2 biases, 2 output weights and 1 output bias: 2 * 85 + 5 =
  // 175, or 2 * 45 + 5 = 95.
  const int nIn = nChan == 128 ? 85 : 45;
  const int block = nChan == 128 ? 175 : 95;
  for (int c = 0; c < nChan; ++c) {
    const multiUnitNet& m = pm->muNet[c];
    const float base = static_cast<float>(block * c);
    for (int i = 0; i < nIn; ++i) {
      ASSERT_EQ(m.inWeight[i][0], base + 2 * i) << c;
      ASSERT_EQ(m.inWeight[i][1], base + 2 * i + 1) << c;
    }
    ASSERT_EQ(m.hidBias[0], base + 2 * nIn);
    ASSERT_EQ(m.hidBias[1], base + 2 * nIn + 1);
    ASSERT_EQ(m.outWeight[0], base + 2 * nIn + 2);
    ASSERT_EQ(m.outWeight[1], base + 2 * nIn + 3);
    ASSERT_EQ(m.outBias, base + 2 * nIn + 4) << c;
  }

  // The file has no block for entry 0, so block k - 1 belongs to entry k. For k = 3 the base is 26
  // and the output bias is value 38, the last of the 39.
  for (int k = 1; k <= 3; ++k) {
    const twoCandidateNet& t = pm->twoCFNet[k];
    const float base = 13.0f * (k - 1);
    for (int i = 0; i < 2; ++i)
      for (int h = 0; h < 3; ++h) EXPECT_EQ(t.inWeight[i][h], base + 3 * i + h);
    for (int h = 0; h < 3; ++h) {
      EXPECT_EQ(t.hidBias[h], base + 6 + h);
      EXPECT_EQ(t.outWeight[h], base + 9 + h);
    }
    EXPECT_EQ(t.outBias, base + 12);
  }
  EXPECT_EQ(pm->twoCFNet[0].outBias, -7.0f);
  EXPECT_EQ(pm->twoCFNet[0].inWeight[0][0], -7.0f);
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, NetworkFileLayout, ::testing::Values(64, 128));

// The constructor reads the files a network directory holds under their fixed names.
void writeNamedFiles(const std::string& dir, int nChan, float suOutBias) {
  // The caller picks suOutBias as a mark: reading it back after loading tells which directory the
  // networks came from.
  std::filesystem::create_directories(dir);
  std::vector<singleUnitNet> su(nChan, hxtest::ratioSingleUnitNet());
  for (auto& n : su) n.outBias = suOutBias;
  std::vector<multiUnitNet> mu(nChan, hxtest::centreMultiUnitNet(nChan));
  // Four entries, so that index 3 exists as it does in twoCFNet, although the file holds three
  // blocks.
  std::vector<twoCandidateNet> twoCF(4, hxtest::differenceTwoCandidateNet());
  const networkFileNames names = networkFilesFor(nChan);
  writeSingleUnitFile(dir + "/" + names.singleUnit, su.data(), nChan);
  writeMultiUnitFile(dir + "/" + names.multiUnit, mu.data(), nChan);
  writeTwoCandidateFile(dir + "/" + names.twoCandidate, twoCF.data());
}

// Goes through the constructor, so the lookup by name is exercised as well. The two checks show
// that the other files were loaded too, and the last channel is used so that a read stopping early
// would show.
float loadedSingleUnitOutBias(int nChan) {
  pitchMask pm(hxtest::harmexParams(nChan));
  EXPECT_EQ(pm.muNet[nChan - 1].outWeight[1], 1.0f);
  EXPECT_EQ(pm.twoCFNet[3].inWeight[0][0], -4.0f);
  return pm.suNet[nChan - 1].outBias;
}

class NetworkFileLookup : public ::testing::TestWithParam<int> {};

TEST_P(NetworkFileLookup, WorkingDirectoryComesFirstThenHarmexNetDir) {
  const int nChan = GetParam();
  tempDir work, envDir;
  writeNamedFiles(envDir.path(), nChan, 0.25f);
  // Declared after the temporary directories, so both guards are destroyed before the directories
  // they refer to.
  hxtest::scopedWorkingDirectory cwd(work.path());
  hxtest::scopedEnv env("HARMEX_NET_DIR", envDir.path().c_str());

  const std::string suName = nChan == 64 ? "net.SU.64.dat" : "su.dat";
  // The working directory has no net folder yet, so the files marked 0.25 are found through
  // HARMEX_NET_DIR.
  EXPECT_EQ(loadedSingleUnitOutBias(nChan), 0.25f);
  EXPECT_EQ(findNetworkFile(suName.c_str()), envDir.path() + "/" + suName);

  // Both places now hold a full set, and the mark 0.5 shows that the working directory wins.
  writeNamedFiles(work.file("net"), nChan, 0.5f);
  EXPECT_EQ(loadedSingleUnitOutBias(nChan), 0.5f);
  // The path comes back with its double slash. The error tests compare messages with this exact
  // spelling.
  EXPECT_EQ(findNetworkFile(suName.c_str()), "net//" + suName);
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, NetworkFileLookup, ::testing::Values(64, 128));

// A failed search still returns a path, the first candidate, so that opening it can report a
// useful name. This holds for an empty HARMEX_NET_DIR and for one whose directory lacks the file.
TEST(NetworkFileLookupFallback, NothingFoundNamesTheFirstPathTried) {
  tempDir work;
  hxtest::scopedWorkingDirectory cwd(work.path());
  {
    hxtest::scopedEnv env("HARMEX_NET_DIR", "");
    EXPECT_EQ(findNetworkFile("no-such-network.dat"), "net//no-such-network.dat");
  }
  hxtest::scopedEnv env("HARMEX_NET_DIR", work.path().c_str());
  EXPECT_EQ(findNetworkFile("no-such-network.dat"), "net//no-such-network.dat");
}

TEST(NetworkFileErrors, MissingFileIsReportedOnStandardOutput) {
  tempDir dir;
  const fileSet good = writePositionCodedFiles(dir, 64);
  const std::string missing = dir.file("absent.dat");
  // Each case leaves out a different one of the three files, and the other two are valid.
  const fileSet cases[] = {
      {missing, good.mu, good.twoCF}, {good.su, missing, good.twoCF}, {good.su, good.mu, missing}};
  for (const fileSet& files : cases) {
    auto pm = newMask(64);
    const hxtest::refusal r = hxtest::refusalOf(
        [&] { pm->readNet(files.su.c_str(), files.mu.c_str(), files.twoCF.c_str()); });
    EXPECT_EQ(r.consoleLine, "Can not open input file " + missing + ".");
  }
}

TEST(NetworkFileErrors, WrongSizeNamesFileExpectedAndFoundCounts) {
  // The bad file gets this many floats and then extraBytes zero bytes, which allows a length that
  // is not a whole number of floats.
  struct sizeCase {
    int which;  // 0 single unit, 1 multi unit, 2 two candidate
    int floats;
    int extraBytes;
    std::string message;
  };
  // Expected counts for 64 channels are 64 * 41 = 2624, 64 * 95 = 6080 and 39. The 11200 floats
  // are 64 blocks of the 128-channel size. With two extra bytes the length is 6080 * 4 + 2 =
  // 24322, which is no multiple of 4 and is therefore reported in bytes.
  const sizeCase cases[] = {
      {0, 64 * 41 - 1, 0, "expected 2624 floats, found 2623 floats"},
      {0, 64 * 41 + 1, 0, "expected 2624 floats, found 2625 floats"},
      {0, 0, 0, "expected 2624 floats, found 0 floats"},
      {1, 64 * 175, 0, "expected 6080 floats, found 11200 floats"},
      {1, 64 * 95, 2, "expected 6080 floats, found 24322 bytes"},
      {2, 38, 0, "expected 39 floats, found 38 floats"},
      {2, 40, 0, "expected 39 floats, found 40 floats"},
  };
  tempDir dir;
  const fileSet good = writePositionCodedFiles(dir, 64);
  const std::string bad = dir.file("bad.dat");
  for (const sizeCase& c : cases) {
    writeFloatFile(bad, positions(c.floats));
    if (c.extraBytes > 0) {
      std::FILE* f = std::fopen(bad.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      // The literal supplies at most five zero bytes, counting its terminator, so extraBytes must
      // not exceed 5.
      std::fwrite("\0\0\0\0", 1, c.extraBytes, f);
      std::fclose(f);
    }
    // Starting from the valid set leaves one file at fault, so the refusal can be tied to it.
    fileSet files = good;
    (c.which == 0 ? files.su : c.which == 1 ? files.mu : files.twoCF) = bad;
    auto pm = newMask(64);
    const hxtest::refusal r = hxtest::refusalOf(
        [&] { pm->readNet(files.su.c_str(), files.mu.c_str(), files.twoCF.c_str()); });
    EXPECT_TRUE(hxtest::isOneLineNaming(r, bad));
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
}

TEST(NetworkFileErrors, WrongSizeInWorkingDirectoryIsNotSkipped) {
  tempDir work, envDir;
  writeNamedFiles(envDir.path(), 128, 0.25f);
  std::filesystem::create_directories(work.file("net"));
  // This file has the 64-channel size, 2624 floats, where 128 channels need 128 * 41 = 5248. The
  // lookup goes by presence, so the wrong file is refused although a fitting one lies in
  // HARMEX_NET_DIR.
  writeFloatFile(work.file("net/su.dat"), positions(64 * 41));
  hxtest::scopedWorkingDirectory cwd(work.path());
  hxtest::scopedEnv env("HARMEX_NET_DIR", envDir.path().c_str());
  const hxtest::refusal r = hxtest::refusalOf([] { pitchMask pm(hxtest::harmexParams(128)); });
  EXPECT_TRUE(hxtest::isOneLineNaming(r, "net//su.dat"));
  EXPECT_NE(r.message.find("expected 5248 floats, found 2624 floats"), std::string::npos)
      << r.message;
}

TEST(NetworkFileErrors, NoFileAnywhereNamesTheWorkingDirectoryPath) {
  tempDir work;
  hxtest::scopedWorkingDirectory cwd(work.path());
  hxtest::scopedEnv env("HARMEX_NET_DIR", nullptr);
  const hxtest::installedSearch installed;
  // The working directory is empty, so any other path means a copy was found elsewhere. The
  // constructor might then succeed, and the test would prove nothing.
  if (findNetworkFile("su.dat") != "net//su.dat")
    GTEST_SKIP() << "networks are installed on this machine";
  const hxtest::refusal r = hxtest::refusalOf([] { pitchMask pm(hxtest::harmexParams(128)); });
  EXPECT_EQ(r.consoleLine, "Can not open input file net//su.dat.");
}

}  // namespace

namespace {

// A weight that is not finite, or a file that is not a regular file (a device could be
// endless), is refused before any of it is used, naming the file and the place.
TEST(NetworkFileErrors, NonFiniteWeightsAndNonRegularFilesAreRefused) {
  struct badCase {
    int which;  // 0 single unit, 1 multi unit, 2 two candidate
    int position;
    float value;
    std::string message;
  };
  // Messages count weights from 1 and bytes from 0, at four bytes a float: position 2623 is weight
  // 2624 at offset 2623 * 4 = 10492. The cases cover NaN and both infinities, at the first, last
  // and an inner position.
  const badCase cases[] = {
      {0, 0, NAN, "weight 1 (byte offset 0) is not a finite number"},
      {0, 64 * 41 - 1, INFINITY, "weight 2624 (byte offset 10492) is not a finite number"},
      {1, 100, -INFINITY, "weight 101 (byte offset 400) is not a finite number"},
      {2, 38, NAN, "weight 39 (byte offset 152) is not a finite number"},
  };
  tempDir dir;
  const fileSet good = writePositionCodedFiles(dir, 64);
  const std::string bad = dir.file("bad.dat");
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.message);
    fileSet files = good;
    // Refers into the local copy, so assigning the bad path later leaves good unchanged for the
    // next case.
    std::string& target = c.which == 0 ? files.su : c.which == 1 ? files.mu : files.twoCF;
    // The file gets its correct length, so the size check passes and the value alone is at fault.
    const int count = c.which == 0 ? 64 * 41 : c.which == 1 ? 64 * 95 : 39;
    std::vector<float> values = positions(count);
    values[c.position] = c.value;
    writeFloatFile(bad, values);
    target = bad;
    auto pm = newMask(64);
    const hxtest::refusal r = hxtest::refusalOf(
        [&] { pm->readNet(files.su.c_str(), files.mu.c_str(), files.twoCF.c_str()); });
    EXPECT_TRUE(hxtest::isOneLineNaming(r, bad));
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
  const std::string device = dir.file("zero.dat");
  // Reading /dev/zero never reaches an end, so the kind of file must be checked before its content
  // is read. A link gives the test a device under a name of its own without creating a device
  // node.
  std::filesystem::create_symlink("/dev/zero", device);
  auto pm = newMask(64);
  const hxtest::refusal r =
      hxtest::refusalOf([&] { pm->readNet(device.c_str(), good.mu.c_str(), good.twoCF.c_str()); });
  EXPECT_TRUE(hxtest::isOneLineNaming(r, device));
  EXPECT_NE(r.message.find("not a regular file"), std::string::npos) << r.message;
}

TEST(NetworkFileErrors, FileFoundNowhereNamesEveryPlaceSearched) {
  tempDir work, envDir;
  hxtest::scopedWorkingDirectory cwd(work.path());
  // Here HARMEX_NET_DIR names a directory that exists but is empty, so it counts as a place
  // searched and must appear in the message.
  hxtest::scopedEnv env("HARMEX_NET_DIR", envDir.path().c_str());
  const hxtest::installedSearch installed;
  if (findNetworkFile("su.dat") != "net//su.dat")
    GTEST_SKIP() << "networks are installed on this machine";
  const hxtest::refusal r = hxtest::refusalOf([] { pitchMask pm(hxtest::harmexParams(128)); });
  // The console line gives just the first path tried, while the refusal's message lists the other
  // places as well.
  EXPECT_EQ(r.consoleLine, "Can not open input file net//su.dat.");
  EXPECT_TRUE(hxtest::isOneLineNaming(r, "su.dat"));
  for (const std::string& place : {std::string("net//su.dat"), envDir.path() + "/su.dat"})
    EXPECT_NE(r.message.find(place), std::string::npos) << r.message;
}

}  // namespace
