// What the programs say about themselves and about a run: help and version, the files
// written, progress that reaches a pipe as it happens and a percentage on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/net_fixture.h"

namespace {

void writeTone(const std::filesystem::path& path, int n, int rate) {
  std::ofstream out(path);
  for (int i = 0; i < n; ++i) out << 1000.0 * std::sin(2.0 * M_PI * 150.0 * i / rate) << "\n";
}

TEST(Console, HelpAndVersionEndWithStatusZero) {
  struct infoCase {
    const char* program;
    const char* option;
    std::vector<std::string> words;
  };
  const std::vector<std::string> harmexWords = {
      "harmex nChan input out [outCorr outEvCorr] [idealPitch]",
      "out.<nChan>.pitch.dat",
      "out.<nChan>.mask.dat",
      "outCorr.<nChan>.dat",
      "net// under the working directory",
      "su.dat",
      "net.SU.64.dat",
      "HARMEX_NET_DIR",
      "HARMEX_EXACT=1",
      "HARMEX_THREADS"};
  const std::vector<std::string> iterativeWords = {"iterative nChan input outCorr outEvCorr\n",
                                                   "1 to 128", "test1.txt", "HARMEX_EXACT=1",
                                                   "HARMEX_THREADS"};
  const infoCase cases[] = {
      {HARMEX_BIN, "--help", harmexWords},
      {HARMEX_BIN, "-h", harmexWords},
      {ITERATIVE_BIN, "--help", iterativeWords},
      {ITERATIVE_BIN, "-h", iterativeWords},
      {HARMEX_BIN, "--version", {"harmex " HARMEX_VERSION "\n"}},
      {ITERATIVE_BIN, "--version", {"iterative " HARMEX_VERSION "\n"}},
  };
  for (const auto& c : cases) {
    tempDir dir;
    const programRun r = runProgram(dir.path(), c.program, {c.option});
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string& w : c.words) EXPECT_NE(r.out.find(w), std::string::npos) << w;
    if (std::string(c.option) == "--version") {
      EXPECT_EQ(r.out, c.words[0]);
    }
    EXPECT_TRUE(directoryIsEmpty(dir.path()));
  }
}

// Standard output and standard error into one file: each progress text must be there before
// the lines printed after it on standard error, which a buffered standard output would hold
// back to the end of the run.
TEST(Console, ProgressReachesAPipeBeforeTheFilesWrittenLines) {
  tempDir dir;
  std::filesystem::create_directory(dir / "net");
  ASSERT_TRUE(hxtest::writeNetworkDirectory((dir / "net").string(), 64));
  writeTone(dir / "in.txt", 4800, 16000);
  const std::string cmd = "cd " + shellQuote(dir.path()) + " && " + shellQuote(HARMEX_BIN) +
                          " 64 in.txt out c e >log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string log = readWholeFile(dir / "log");
  const std::regex expected(
      "processing 4800 samples\\.\\.\\.\n"
      "4800 samples, 30 frames\n"
      "Computing Envelope\\.\\.\\.\\.\n"
      "Auto-correlation\\.\\.\\.\\.\n"
      "1 ([0-9]+ )*\n"
      "harmex: wrote c\\.64\\.dat\n"
      "harmex: wrote e\\.64\\.dat\n"
      "harmex: wrote out\\.64\\.pitch\\.dat\n"
      "harmex: wrote out\\.64\\.mask\\.dat\n"
      "harmex: wrote out\\.64\\.track\\.csv\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

struct terminalRun {
  int status = -1;
  std::string terminal;  ///< what standard error, a terminal, received
};

/// Runs program in dir with standard error on a pseudo-terminal, standard output to
/// dir/stdout.
terminalRun runWithTerminalStderr(const std::filesystem::path& dir, const std::string& program,
                                  const std::vector<std::string>& args) {
  int master = -1, slave = -1;
  terminalRun r;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    r.terminal.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int raw = 0;
  waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(Console, TerminalShowsARisingPercentageThatLeavesNoTrace) {
  tempDir dir;
  writeTone(dir / "in.txt", 6000, 20000);
  const terminalRun r =
      runWithTerminalStderr(dir.path(), ITERATIVE_BIN, {"32", "in.txt", "c", "e"});
  ASSERT_EQ(r.status, 0) << r.terminal;
  // Each percentage is written after the cursor, the cursor moved back over it, and erased
  // before anything else is written.
  const std::regex shown(" +([0-9]+)%\b\b\b\b\b\033\\[K");
  std::vector<int> percents;
  for (auto it = std::sregex_iterator(r.terminal.begin(), r.terminal.end(), shown);
       it != std::sregex_iterator(); ++it)
    percents.push_back(std::stoi((*it)[1]));
  ASSERT_FALSE(percents.empty()) << r.terminal;
  for (size_t k = 1; k < percents.size(); ++k) EXPECT_LE(percents[k - 1], percents[k]);
  EXPECT_EQ(percents.back(), 100);
  std::string rest = std::regex_replace(r.terminal, shown, "");
  rest = std::regex_replace(rest, std::regex("\r"), "");
  EXPECT_EQ(rest,
            "processing 6000 samples...\niterative: wrote c.32.dat\niterative: wrote e.32.dat\n");
  const std::string out = readWholeFile(dir / "stdout");
  EXPECT_NE(out.find("6000 samples, 30 frames\nComputing Envelope..\nAuto-correlation..\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('%'), std::string::npos) << out;
}

}  // namespace
