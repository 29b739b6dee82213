// Runs a built program in a working directory and captures what it prints and its status.
#ifndef HARMEX_TESTS_PROGRAMS_RUN_PROGRAM_H
#define HARMEX_TESTS_PROGRAMS_RUN_PROGRAM_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

struct programRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

/// Runs program with args in dir; stdout and stderr go to files in dir. env: settings
/// "NAME=value" for the program; stdinFile: a file (relative to dir) piped into its standard
/// input, which is then not a regular file.
inline programRun runProgram(const std::filesystem::path& dir, const std::string& program,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {},
                             const std::string& stdinFile = std::string()) {
  std::string cmd = "cd " + shellQuote(dir.string()) + " && ";
  if (!stdinFile.empty()) cmd += "cat " + shellQuote(stdinFile) + " | ";
  if (!env.empty()) cmd += "env";
  for (const auto& e : env) cmd += " " + shellQuote(e);
  cmd += " " + shellQuote(program);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " >.stdout 2>.stderr";
  const int raw = std::system(cmd.c_str());
  programRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readWholeFile(dir / ".stdout");
  r.err = readWholeFile(dir / ".stderr");
  std::filesystem::remove(dir / ".stdout");
  std::filesystem::remove(dir / ".stderr");
  return r;
}

using hxtest::tempDir;

inline bool directoryIsEmpty(const std::filesystem::path& dir) {
  return std::filesystem::is_empty(dir);
}

#endif
