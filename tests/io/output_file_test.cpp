// Output files written under short temporary names and moved into place together: earlier
// files stay until a set is committed, an abandoned set leaves nothing behind, devices and
// links (dangling ones too) are written through, an output that is an input is refused, and
// the leftovers of ended processes are removed.
#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/refusal.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file fails the comparisons with
// non-empty text.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Temporaries and dangling links count too, which is how the tests notice leftovers.
long entriesIn(const std::string& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(OutputSet, EarlierFilesStayUntilEveryFileIsWrittenThenAllAreReplaced) {
  hxtest::tempDir dir;
  std::ofstream(dir / "a.dat") << "earlier a";
  std::ofstream(dir / "b.dat") << "earlier b";
  outputSet outputs;
  // The stream is left open here: commit has to bring the buffered text to the file before moving
  // it into place.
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
    // The set goes out of scope without a commit, which abandons both files.
    outputSet outputs;
    std::fputs("new a", outputs.open(dir.file("a.dat"), "w"));
    std::fputs("new c", outputs.open(dir.file("c.dat"), "w"));
  }
  EXPECT_EQ(slurp(dir / "a.dat"), "earlier a");
  // Only a.dat remains: c.dat had no earlier file, so neither it nor a temporary may appear.
  EXPECT_EQ(entriesIn(dir.path()), 1);

  // Writes to /dev/full fail for lack of space. The short text fits in the stream's buffer, so the
  // failure shows when commit flushes it.
  fs::create_symlink("/dev/full", dir / "full.dat");
  outputSet outputs;
  std::fputs("new a", outputs.open(dir.file("a.dat"), "w"));
  std::fputs("lost", outputs.open(dir.file("full.dat"), "w"));
  EXPECT_TRUE(
      hxtest::isOneLineNaming(hxtest::refusalOf([&] { outputs.commit(); }), dir.file("full.dat")));
  // a.dat was opened before the failing file and still keeps its earlier text, so commit must find
  // write errors before it replaces anything.
  EXPECT_EQ(slurp(dir / "a.dat"), "earlier a");
}

TEST(OutputFile, LinkIsWrittenThroughToItsTargetWhichIsCreatedWhenMissing) {
  struct linkCase {
    const char* what;
    bool targetExists;
    const char* linkText;  ///< relative to the link's folder unless absolute
  };
  const linkCase cases[] = {
      {"existing target", true, "real/r.dat"},
      {"dangling link", false, "real/r.dat"},
      {"dangling link through another", false, "links/hop.dat"},
  };
  for (const linkCase& c : cases) {
    SCOPED_TRACE(c.what);
    hxtest::tempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "links");
    // Only the first case has a target beforehand; in the other two the write has to create it.
    if (c.targetExists) std::ofstream(dir / "real" / "r.dat") << "earlier";
    fs::create_symlink("../real/r.dat", dir / "links" / "hop.dat");
    // The link sits in links, so "../" leads back to the temporary folder. In the last case
    // link.dat leads to hop.dat, which leads to real/r.dat.
    fs::create_symlink(std::string("../") + c.linkText, dir / "links" / "link.dat");
    outputFile f(dir.file("links/link.dat"), "w");
    std::fputs("through", f.stream());
    f.close();
    // Moving a temporary onto the link's own name would replace the link by a regular file and
    // leave the target unwritten.
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "link.dat"));
    EXPECT_EQ(slurp(dir / "real" / "r.dat"), "through");
    // A temporary left beside the target or beside the links would raise one of these counts.
    EXPECT_EQ(entriesIn((dir / "real").string()), 1);
    EXPECT_EQ(entriesIn((dir / "links").string()), 2);
  }
}

TEST(OutputFile, LongestNameTheFolderAllowsIsWrittenALongerOneRefusedBeforeWriting) {
  hxtest::tempDir dir;
  // At 250 or 255 characters a temporary named by adding a longer suffix to the output's name
  // would pass the usual limit of 255, so its name must not grow with the output's.
  for (size_t length : {250, 255}) {
    SCOPED_TRACE(length);
    const std::string name = dir.file(std::string(length - 4, 'n') + ".dat");
    outputFile f(name, "w");
    std::fputs("long", f.stream());
    f.close();
    EXPECT_EQ(slurp(name), "long");
  }
  const std::string tooLong = dir.file(std::string(256, 'n'));
  const hxtest::refusal r = hxtest::refusalOf([&] { outputFile f(tooLong, "w"); });
  EXPECT_TRUE(hxtest::isOneLineNaming(r, tooLong));
  EXPECT_NE(r.message.find("File name too long"), std::string::npos) << r.message;
}

TEST(OutputSet, OutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  hxtest::tempDir dir;
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "in.wav") << "recording";
  std::ofstream(dir / "copy.wav") << "recording";
  // Comparing path texts would catch only the first spelling below, and resolving links would
  // still miss the hard link, so the check must recognise the file itself.
  fs::create_symlink(dir / "in.wav", dir / "link.wav");
  fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
  for (const std::string& output : {dir.file("in.wav"), dir.file("sub/../in.wav"),
                                    dir.file("link.wav"), dir.file("hard.wav")}) {
    SCOPED_TRACE(output);
    outputSet outputs;
    // The inputs are given before the open they guard. other.txt does not exist, and listing it
    // must not keep in.wav from being recognised.
    outputs.refuseOverwriting({dir.file("other.txt"), dir.file("in.wav")});
    const hxtest::refusal r = hxtest::refusalOf([&] { outputs.open(output, "w"); });
    EXPECT_TRUE(hxtest::isOneLineNaming(r, output));
    EXPECT_NE(r.message.find("is the input " + dir.file("in.wav")), std::string::npos) << r.message;
    EXPECT_TRUE(
        hxtest::isOneLineNaming(hxtest::refusalOf([&] { outputs.recordAs(output); }), output));
  }
  EXPECT_EQ(slurp(dir / "in.wav"), "recording");
  outputSet outputs;
  outputs.refuseOverwriting({dir.file("in.wav")});
  // Equal content does not make a file an input: copy.wav is a separate file and may be replaced.
  std::fputs("other file, same bytes", outputs.open(dir.file("copy.wav"), "w"));
  outputs.commit();
  EXPECT_EQ(slurp(dir / "copy.wav"), "other file, same bytes");
}

/// Runs body in a child process that ends without any clean-up (as a killed run does) and
/// returns its pid, which then names no process.
template <typename Body>
pid_t inEndedProcess(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // Unlike exit, this runs no exit handlers and flushes no streams, so output buffered by the
    // parent before the fork is not printed twice.
    _exit(0);
  }
  int status = 0;
  // Until it is waited for, an ended child remains as a zombie whose pid still exists, and its
  // temporaries could pass for those of a running process.
  waitpid(pid, &status, 0);
  return pid;
}

std::vector<std::string> temporaries(const hxtest::tempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Temporaries, ThoseOfEndedProcessesAreRemovedByTheNextWriterOfTheSameFile) {
  hxtest::tempDir dir;
  // The name is 244 characters long, while its temporary may have at most 40, so the two outputs'
  // leftovers must be told apart without the full name.
  const std::string target = dir.file(std::string(240, 't') + ".dat");
  const std::string other = dir.file("other.dat");
  const auto leaveTemporaries = [&] {
    for (const std::string& name : {target, other}) {
      auto* abandoned = new outputFile(name, "w");  // never destroyed: the process just ends
      std::fputs("partial", abandoned->stream());
      // The child ends without flushing, so the partial text has to be pushed out here.
      std::fflush(abandoned->stream());
    }
  };
  inEndedProcess(leaveTemporaries);
  ASSERT_EQ(temporaries(dir).size(), 2u);
  for (const std::string& t : temporaries(dir)) EXPECT_LE(t.size(), 40u) << t;
  // Two leftovers exist before this. Opening other removes its own and adds the live one, giving 2
  // again; 3 would mean nothing was removed, 1 that target's leftover or the live file went too.
  const std::vector<std::string> ofOther = [&] {
    outputFile live(other, "w");  // this process's own temporary of other stays too
    std::vector<std::string> names = temporaries(dir);
    live.close();
    return names;
  }();
  EXPECT_EQ(ofOther.size(), 2u) << "writing other removes only other's leftovers";
  // Target's leftover is the last one, since other's went above and the live file was closed, so
  // none may remain after this.
  outputFile next(target, "w");
  std::fputs("complete", next.stream());
  next.close();
  EXPECT_EQ(slurp(target), "complete");
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST(OutputDirectory, MissingOrUnusableDirectoryIsRefusedNamingTheBase) {
  hxtest::tempDir dir;
  std::ofstream(dir / "plain") << "x";
  // The first base lies in a folder that does not exist, the second treats a regular file as a
  // folder.
  for (const std::string& base : {dir.file("missing/out"), dir.file("plain/out")}) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(hxtest::isOneLineNaming(
        hxtest::refusalOf([&] { refuseUnwritableOutputDirectory(base); }), base));
  }
  // The base itself need not exist, only its folder; a base without a slash means the current
  // directory, which must be writable for this test.
  EXPECT_NO_THROW(refuseUnwritableOutputDirectory(dir.file("out")));
  EXPECT_NO_THROW(refuseUnwritableOutputDirectory("out"));
}

}  // namespace
