// Files of little-endian floats: the byte order written and read, and the checks of the one
// reader the network files, the track weights and the training corpus share.
#include "io/float_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/refusal.h"
#include "support/temp_dir.h"

namespace {

// The raw bytes are checked as well as the round trip, because a writer and a reader that both
// swapped the byte order would still agree with each other.
TEST(FloatFile, ValuesAreWrittenAndReadLittleEndian) {
  hxtest::tempDir dir;
  const std::string path = dir.file("f");
  writeFloatFile(path, {1.0f, -2.5f});
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  // 1.0f has the bits 0x3f800000 and -2.5f the bits 0xc0200000, and each goes out lowest byte
  // first.
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  EXPECT_EQ(littleEndianFloat(&bytes[4]), -2.5f);
  EXPECT_EQ(readFloatFile(path), (std::vector<float>{1.0f, -2.5f}));
  EXPECT_EQ(readFloatFile(path, 2), (std::vector<float>{1.0f, -2.5f}));
}

// Each fault is refused naming the file, with the kind of file before the problem.
TEST(FloatFile, UnusableFilesAreRefusedWithTheirProblem) {
  hxtest::tempDir dir;
  const std::string fifo = dir.file("fifo"), odd = dir.file("odd"), big = dir.file("big");
  // Opening a FIFO that has no writer normally blocks a reader, so the refusal has to come without
  // waiting or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Seven bytes are one whole float and three bytes over.
  std::ofstream(odd) << "abcdefg";
  writeFloatFile(big, {0.5f, -3.0f, 2.0f});
  floatFileCheck weights;
  weights.kind = "weights";
  // The bound applies to the magnitude, so -3 breaks it. The message counts weights from 1 but
  // bytes from 0: the second float is weight 2 at offset 1 * 4 = 4.
  weights.maxMagnitude = 2.0f;
  const struct {
    std::string path;
    long expected;  // -1: any size
    std::string message;
  } cases[] = {
      {dir.file("missing"), 3, "weights: cannot open: No such file or directory"},
      {fifo, 3, "weights: not a regular file"},
      {dir.path(), -1, "weights: not a regular file"},
      {odd, -1, "weights: wrong size: 7 bytes (not whole floats)"},
      {odd, 2, "weights: wrong size: expected 2 floats, found 7 bytes (not whole floats)"},
      {big, 4, "weights: wrong size: expected 4 floats, found 3 floats"},
      {big, 3, "weights: weight 2 (byte offset 4) is -3, beyond the largest magnitude accepted, 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const hxtest::refusal r = hxtest::refusalOf([&] {
      if (c.expected < 0)
        readFloatFile(c.path, weights);
      else
        readFloatFile(c.path, c.expected, weights);
    });
    EXPECT_EQ(r.message, c.path + ": " + c.message);
    // The console line stays empty here because programInput is left unset; the check below sets
    // it and expects a line.
    EXPECT_EQ(r.consoleLine, "");
  }
  floatFileCheck programInput;
  programInput.programInput = true;
  const std::string missing = dir.file("missing");
  const hxtest::refusal r = hxtest::refusalOf([&] { readFloatFile(missing, 1, programInput); });
  EXPECT_EQ(r.consoleLine, "Can not open input file " + missing + ".");
  // The parent folder does not exist, so the file cannot be created.
  const hxtest::refusal unwritable =
      hxtest::refusalOf([&] { writeFloatFile(dir.file("no/such/dir"), {1.0f}); });
  EXPECT_TRUE(hxtest::isOneLineNaming(unwritable, dir.file("no/such/dir")));
}

}  // namespace
