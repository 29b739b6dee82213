// Output files written under temporary names and moved into place together: earlier files
// stay until a set is committed, an abandoned set leaves nothing behind, devices and links
// are written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "io/output_file.h"
#include "support/refusal.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long entriesIn(const std::string& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(OutputSet, EarlierFilesStayUntilEveryFileIsWrittenThenAllAreReplaced) {
  hxtest::tempDir dir;
  std::ofstream(dir / "a.dat") << "earlier a";
  std::ofstream(dir / "b.dat") << "earlier b";
  outputSet outputs;
  std::fputs("new a", outputs.open(dir.file("a.dat"), "w"));
  std::fputs("new b", outputs.open(dir.file("b.dat"), "w"));
  EXPECT_EQ(slurp(dir / "a.dat"), "earlier a");
  EXPECT_EQ(slurp(dir / "b.dat"), "earlier b");
  outputs.commit();
  EXPECT_EQ(slurp(dir / "a.dat"), "new a");
  EXPECT_EQ(slurp(dir / "b.dat"), "new b");
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(OutputSet, AbandonedOrFailingSetLeavesEarlierFilesAndNoTemporary) {
  hxtest::tempDir dir;
  std::ofstream(dir / "a.dat") << "earlier a";
  {
    outputSet outputs;
    std::fputs("new a", outputs.open(dir.file("a.dat"), "w"));
    std::fputs("new c", outputs.open(dir.file("c.dat"), "w"));
  }
  EXPECT_EQ(slurp(dir / "a.dat"), "earlier a");
  EXPECT_EQ(entriesIn(dir.path()), 1);

  fs::create_symlink("/dev/full", dir / "full.dat");
  outputSet outputs;
  std::fputs("new a", outputs.open(dir.file("a.dat"), "w"));
  std::fputs("lost", outputs.open(dir.file("full.dat"), "w"));
  EXPECT_TRUE(
      hxtest::isOneLineNaming(hxtest::refusalOf([&] { outputs.commit(); }), dir.file("full.dat")));
  EXPECT_EQ(slurp(dir / "a.dat"), "earlier a");
}

TEST(OutputFile, LinkIsWrittenThroughToItsTarget) {
  hxtest::tempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "r.dat") << "earlier";
  fs::create_symlink(dir / "real" / "r.dat", dir / "link.dat");
  outputFile f(dir.file("link.dat"), "w");
  std::fputs("through", f.stream());
  f.close();
  EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
  EXPECT_EQ(slurp(dir / "real" / "r.dat"), "through");
  EXPECT_EQ(entriesIn((dir / "real").string()), 1);
}

TEST(OutputDirectory, MissingOrUnusableDirectoryIsRefusedNamingTheBase) {
  hxtest::tempDir dir;
  std::ofstream(dir / "plain") << "x";
  for (const std::string& base : {dir.file("missing/out"), dir.file("plain/out")}) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(hxtest::isOneLineNaming(
        hxtest::refusalOf([&] { refuseUnwritableOutputDirectory(base); }), base));
  }
  EXPECT_NO_THROW(refuseUnwritableOutputDirectory(dir.file("out")));
  EXPECT_NO_THROW(refuseUnwritableOutputDirectory("out"));
}

}  // namespace
