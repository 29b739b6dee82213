// The record of a result set: digests that follow the bytes however they were written, a set
// that verifies after its commit, and every mix of two runs, or an unreadable record, refused
// with one line naming the files that disagree.
#include "io/result_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/content_hash.h"
#include "io/output_file.h"
#include "support/refusal.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Hashes the whole string with a single add call. This is the reference value for the piecewise
// runs and the source of the digests compared below.
std::uint64_t digestOf(const std::string& bytes) {
  contentHash h;
  h.add(bytes.data(), bytes.size());
  return h.digest();
}

TEST(ContentHash, DigestFollowsTheBytesNotHowTheyAreFed) {
  // A fixed seed gives the same 1000 bytes on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::string data(1000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // Most piece sizes do not divide 1000, so the last add is shorter: 32 leaves 8 bytes, 33 leaves
  // 10. Sizes 1 and 100 end exactly.
  for (size_t piece : {1, 3, 7, 31, 32, 33, 100}) {
    SCOPED_TRACE(piece);
    contentHash h;
    for (size_t at = 0; at < data.size(); at += piece)
      h.add(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(h.digest(), digestOf(data));
  }
  // Equal digests collapse in the set, so its size falls below count as soon as two inputs
  // collide. The inputs are 101 prefixes including the empty one, 6 flipped copies and 4 runs of
  // zeros, 111 in all.
  std::set<std::uint64_t> digests;
  size_t count = 0;
  for (size_t length = 0; length <= 100; ++length, ++count)
    digests.insert(digestOf(data.substr(0, length)));
  // The unflipped 1000 bytes are not in the set, so these copies are compared with one another,
  // where two differ in just two bits.
  for (size_t at : {0, 1, 31, 32, 500, 999}) {
    std::string flipped = data;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    digests.insert(digestOf(flipped));
    ++count;
  }
  // Runs of zeros differ in length alone, so a digest that ignored the length could not tell them
  // apart.
  for (size_t zeros : {1, 2, 64, 65}) {
    digests.insert(digestOf(std::string(zeros, '\0')));
    ++count;
  }
  EXPECT_EQ(digests.size(), count) << "two different inputs gave one digest";
  // Records written by earlier builds must still verify: the digest of a fixed text is fixed.
  EXPECT_EQ(digestOf("harmex result set"), 0x485a81dc7016bddbu);
}

// Replaces a file behind the record's back: no outputSet is involved, so the record keeps
// describing the old bytes. The temporary stream is closed at the end of the statement, before
// anything reads the file.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// Writes pitch and mask files with their record, as harmex commits a set.
void commitSet(const std::string& base, const std::string& pitch, const std::string& mask) {
  // The order matters: open and write the files, name the record, then commit. The streams belong
  // to the set and are not closed here.
  outputSet outputs;
  std::fputs(pitch.c_str(), outputs.open(base + ".64.pitch.dat", "w"));
  std::fputs(mask.c_str(), outputs.open(base + ".64.mask.dat", "w"));
  outputs.recordAs(resultSetRecordName(base, 64));
  outputs.commit();
}

TEST(ResultSet, CommittedSetVerifiesAndEveryMixOfTwoRunsIsRefusedNamingBothFiles) {
  hxtest::tempDir dir;
  const std::string base = dir.file("r");
  const std::string pitch = base + ".64.pitch.dat", mask = base + ".64.mask.dat";
  const std::string record = resultSetRecordName(base, 64);
  commitSet(base, "1 3\n0 80 0 \n", "0.5000 1.0000 \n");
  const std::string pitchA = "1 3\n0 80 0 \n", maskA = "0.5000 1.0000 \n";
  // The second commit replaces both files and the record, so from here on the record describes run
  // B.
  commitSet(base, "1 3\n81 82 0 \n", "1.0000 0.0000 \n0.2500 0.2500 \n");
  const std::string pitchB = "1 3\n81 82 0 \n", maskB = "1.0000 0.0000 \n0.2500 0.2500 \n";
  EXPECT_NO_THROW(verifyResultSet(record, {pitch, mask}));

  // The file in named must pass the one-line check; alsoNamed only has to occur somewhere in the
  // message.
  struct mix {
    const char* what;
    std::string pitchText, maskText;
    std::string named, alsoNamed;
  };
  // The first three mixes change a length too: pitch has 12 bytes in run A and 13 in run B, mask
  // 15 and 30. The last one alters a single digit at equal length, so only the content gives it
  // away.
  const mix mixes[] = {
      {"earlier pitch file", pitchA, maskB, pitch, mask},
      {"earlier mask file", pitchB, maskA, mask, pitch},
      {"both earlier", pitchA, maskA, pitch, mask},
      {"same size, other content", pitchB, "1.0000 0.0000 \n0.2500 0.2501 \n", mask, pitch},
  };
  for (const mix& m : mixes) {
    SCOPED_TRACE(m.what);
    // Both files are rewritten in every round, so nothing is left over from the mix before.
    put(pitch, m.pitchText);
    put(mask, m.maskText);
    const hxtest::refusal r = hxtest::refusalOf([&] { verifyResultSet(record, {pitch, mask}); });
    EXPECT_TRUE(hxtest::isOneLineNaming(r, m.named));
    EXPECT_NE(r.message.find(m.alsoNamed), std::string::npos) << r.message;
  }

  // With both files back to run B, the unlisted track file is the only reason left to refuse.
  put(pitch, pitchB);
  put(mask, maskB);
  put(dir / "r.64.track.csv", "left by another run\n");
  const hxtest::refusal unlisted = hxtest::refusalOf([&] {
    verifyResultSet(record, {pitch, mask, dir.file("r.64.track.csv")});
  });
  EXPECT_TRUE(hxtest::isOneLineNaming(unlisted, dir.file("r.64.track.csv")));
  EXPECT_NE(unlisted.message.find(pitch), std::string::npos) << unlisted.message;

  // Results of earlier versions have no record and are read as they are.
  fs::remove(record);
  // This pairs run A's pitch with run B's mask, a mix refused above. It passes now because there
  // is no record to compare with.
  put(pitch, pitchA);
  EXPECT_NO_THROW(verifyResultSet(record, {pitch, mask}));
}

TEST(ResultSet, RecordThatCannotBeReadIsRefusedNamingIt) {
  hxtest::tempDir dir;
  const std::string base = dir.file("r");
  commitSet(base, "0 1\n", "");
  const std::string record = resultSetRecordName(base, 64);
  // A valid record is split into its lines so that the cases below can be rebuilt from genuine
  // ones.
  std::ifstream in(record);
  std::string header, run, lags, entry;
  std::getline(in, header);
  std::getline(in, run);
  std::getline(in, lags);
  std::getline(in, entry);
  in.close();
  // The cases are, in order: empty record, unknown version, missing run line, missing lags line,
  // lower lag below 20, lags reversed, upper lag above 320, digest field too short, and file name
  // missing.
  const std::string top = header + "\n" + run + "\n";
  for (const std::string& text :
       {std::string(), "harmex result set 3\n" + run + "\n" + lags + "\n",
        header + "\n" + lags + "\n" + entry + "\n", top + entry + "\n",
        top + "lags 10 280\n" + entry + "\n", top + "lags 280 40\n" + entry + "\n",
        top + "lags 40 321\n" + entry + "\n", top + lags + "\nfile 5 12 r.64.pitch.dat\n",
        top + lags + "\nfile 5 0123456789abcdef\n"}) {
    SCOPED_TRACE(text);
    put(record, text);
    // The pitch file itself is intact, so the message has to name the record instead.
    EXPECT_TRUE(hxtest::isOneLineNaming(
        hxtest::refusalOf([&] { verifyResultSet(record, {base + ".64.pitch.dat"}); }), record));
  }
}

// The record names the pitch lags its run searched; a record of earlier versions names none,
// its run searched the default lags, and its set verifies as before.
TEST(ResultSet, RecordNamesTheLagsSearchedAndRecordsWithoutThemStillVerify) {
  hxtest::tempDir dir;
  const std::string base = dir.file("r");
  const std::string pitch = base + ".64.pitch.dat", mask = base + ".64.mask.dat";
  const std::string record = resultSetRecordName(base, 64);
  {
    // The block ends the set's life before the files are verified and the record is read.
    outputSet outputs;
    std::fputs("1 3\n0 320 20 \n", outputs.open(pitch, "w"));
    std::fputs("0.5000 1.0000 \n", outputs.open(mask, "w"));
    outputs.recordAs(record, kWidestPitchLagRange);
    outputs.commit();
  }
  EXPECT_NO_THROW(verifyResultSet(record, {pitch, mask}));
  EXPECT_EQ(resultSetLagRange(record), kWidestPitchLagRange);

  std::ifstream in(record);
  std::string header, run, lags, rest, line;
  std::getline(in, header);
  std::getline(in, run);
  std::getline(in, lags);
  while (std::getline(in, line)) rest += line + "\n";
  in.close();
  EXPECT_EQ(header, "harmex result set 2");
  EXPECT_EQ(lags, "lags 20 320");
  // Rebuilds the record in the older form: version 1 and no lags line, with the run line and file
  // entries unchanged.
  put(record, "harmex result set 1\n" + run + "\n" + rest);
  EXPECT_NO_THROW(verifyResultSet(record, {pitch, mask}));
  EXPECT_EQ(resultSetLagRange(record), kDefaultPitchLagRange);
}

TEST(ResultSet, FilesWrittenOutOfOrderAndNamesOutsideTheRecordsFolderVerify) {
  hxtest::tempDir dir;
  fs::create_directory(dir / "elsewhere");
  const std::string record = dir.file("r.64.run");
  const std::string header = dir.file("r.64.pitch.dat");
  // A backslash and a line break are legal in POSIX file names, but the record is read line by
  // line, so such names must survive being written to it and read back.
  const std::string other = dir.file("elsewhere/odd\\name.dat");
  const std::string lined = dir.file("elsewhere/two\nlines.dat");
  {
    outputSet outputs;
    std::FILE* f = outputs.open(header, "w");
    std::fputs("....body", f);
    // Going back to the start overwrites the four dots, leaving HEADbody. The digest must match
    // these final bytes, not the order in which they were written.
    std::fseek(f, 0, SEEK_SET);
    std::fputs("HEAD", f);  // completed at the end, as a WAV header is
    std::fputs("dump", outputs.open(other, "w"));
    std::fputs("lines", outputs.open(lined, "w"));
    outputs.recordAs(record);
    outputs.commit();
  }
  EXPECT_NO_THROW(verifyResultSet(record, {header, other, lined}));
  // The new text is as long as the old one, so the refusal must come from the content.
  put(other, "dumb");
  EXPECT_TRUE(hxtest::isOneLineNaming(hxtest::refusalOf([&] {
                                        verifyResultSet(record, {header, other});
                                      }),
                                      other));
}

}  // namespace
