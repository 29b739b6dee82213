// A built program run as a child process that a test can watch and signal: started in a
// directory with its standard output to a file or to a pipe whose reading end is already
// closed, and with the signal dispositions a shell gives (so a signal or a closed pipe acts
// on it as on a program started by a user).
#ifndef HARMEX_TESTS_SUPPORT_CHILD_PROCESS_H
#define HARMEX_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hxtest {

struct childOptions {
  std::vector<std::string> env;  ///< "NAME=value" settings added to the environment
  bool closedStdout = false;     ///< standard output a pipe nobody reads
  /// A shared library preloaded into the program (LD_PRELOAD), e.g. a fault injector.
  std::string preload = std::string();
};

class childProcess {
 public:
  /// Starts program with args in dir; standard error (and standard output unless closed)
  /// goes to dir/.child-output.
  childProcess(const std::filesystem::path& dir, const std::string& program,
               const std::vector<std::string>& args, const childOptions& options = {});
  /// Kills the process when it is still running.
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits for the end of the process and returns its wait status.
  int wait();
  /// Waits until the process stops (SIGSTOP); false when it ended instead.
  bool waitUntilStopped();
  /// Polls condition every millisecond for up to seconds; false when it never held or the
  /// process ended first.
  bool waitFor(const std::function<bool()>& condition, double seconds);
  /// What the process wrote on its standard error (and output), after wait().
  std::string output() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::filesystem::path outputFile_;
};

/// The names in dir ending in ".tmp" (temporaries of output files).
std::vector<std::string> temporariesIn(const std::filesystem::path& dir);

/// The fault-injecting library built beside the tests (rename_fault.cpp).
std::string renameFaultLibrary();

}  // namespace hxtest

#endif
