/*
 * Forks and execs a program, then follows it with waitpid and keeps its end in ended_ and status_.
 * A process can be reaped only once, so whichever method sees the end stores both, and wait() and
 * the destructor rely on them afterwards. Output passes through a file that the destructor
 * removes, so output() must be called while the object lives.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace hxtest {

namespace {

/// In the child, before exec: the dispositions a shell's foreground command starts with.
void defaultSignals() {
  // Ignored signals and the signal mask survive exec, hence both resets. SIGXFSZ is not in the
  // list, so the ignoring that scarceSpace sets up still reaches the program.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

childProcess::childProcess(const std::filesystem::path& dir, const std::string& program,
                           const std::vector<std::string>& args, const childOptions& options)
    : outputFile_(dir / ".child-output") {
  int pipeEnds[2] = {-1, -1};
  if (options.closedStdout) {
    if (pipe(pipeEnds) != 0) return;
    close(pipeEnds[0]);  // nobody will ever read: every write gets EPIPE
  }
  std::vector<std::string> env = options.env;
  if (!options.preload.empty()) {
    env.push_back("LD_PRELOAD=" + options.preload);
    // A sanitizer's runtime wants to be loaded first; the preloaded library comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended to the inherited options, since this entry replaces the variable: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":verify_asan_link_order=0");
  }
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ != 0) {
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    return;
  }
  if (chdir(dir.c_str()) != 0) _exit(127);
  const int out = open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDERR_FILENO);
  // Sharing one open file gives both streams a single offset, so neither overwrites the other's
  // text.
  dup2(pipeEnds[1] >= 0 ? pipeEnds[1] : out, STDOUT_FILENO);
  // putenv keeps the pointer it is given, so each string is copied; a later entry replaces an
  // earlier one of the same name.
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  defaultSignals();
  execv(program.c_str(), argv.data());
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // test process.
  _exit(127);
}

childProcess::~childProcess() {
  // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process the user may
  // signal.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    wait();
  }
  std::error_code ignored;
  std::filesystem::remove(outputFile_, ignored);
}

int childProcess::wait() {
  while (!ended_) {
    if (waitpid(pid_, &status_, 0) == pid_ && (WIFEXITED(status_) || WIFSIGNALED(status_)))
      ended_ = true;
  }
  return status_;
}

bool childProcess::waitUntilStopped() {
  int status = 0;
  // A stop leaves ended_ false, so the process can be continued and waited for later.
  if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  ended_ = true;
  status_ = status;
  return false;
}

bool childProcess::waitFor(const std::function<bool()>& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string childProcess::output() const {
  std::ifstream in(outputFile_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> temporariesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The name must be longer than the suffix: "a.tmp" (5 characters) counts, a bare ".tmp" (4)
    // does not.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  return names;
}

std::string renameFaultLibrary() { return HX_RENAME_FAULT_LIBRARY; }

}  // namespace hxtest
