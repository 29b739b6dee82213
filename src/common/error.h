// Refusals of bad input and failures to write results, reported to the caller as exceptions,
// so that a program can turn them into its message and exit status and a library caller
// (a script binding, a test) into an error of its own.
#ifndef HARMEX_COMMON_ERROR_H
#define HARMEX_COMMON_ERROR_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

/// Exit status of a run refused for bad input or failed output.
constexpr int kFailureExitStatus = 255;

class harmexError : public std::runtime_error {
 public:
  /// message: one line for standard error, without the line break, naming the file and the
  /// problem ("<file>: <problem>"); may be empty when consoleLine says it all.
  /// consoleLine: a line the programs print on standard output before the message (the
  /// "Can not open input file" line of the command-line programs); usually empty.
  explicit harmexError(const std::string& message, std::string consoleLine = std::string())
      : std::runtime_error(message), consoleLine_(std::move(consoleLine)) {}

  const std::string& consoleLine() const { return consoleLine_; }

  /// The whole report in one text: the console line, then the message.
  std::string fullText() const {
    const std::string message = what();
    if (consoleLine_.empty()) return message;
    return message.empty() ? consoleLine_ : consoleLine_ + "\n" + message;
  }

 private:
  std::string consoleLine_;
};

/// Runs body() and returns its status; a harmexError is reported (console line on standard
/// output, message on standard error, after the program's name when a console line stands
/// before it) and memory that cannot be had is reported as one line naming the program; both
/// give kFailureExitStatus.
template <typename Body>
int runReportingErrors(const char* programName, Body body) {
  try {
    return body();
  } catch (const harmexError& e) {
    if (!e.consoleLine().empty()) std::printf("%s\n", e.consoleLine().c_str());
    std::fflush(stdout);
    if (e.what()[0] != '\0')
      std::fprintf(stderr, "%s%s%s\n", e.consoleLine().empty() ? "" : programName,
                   e.consoleLine().empty() ? "" : ": ", e.what());
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", programName);
  }
  return kFailureExitStatus;
}

/// "Can not open input file <name>." as the programs print it on standard output, with
/// "<name>: <the system's reason>" for standard error; called right after the failed open,
/// while errno still tells why.
inline harmexError cannotOpenInput(const std::string& fileName) {
  const int err = errno;
  return harmexError(fileName + ": cannot open: " + std::strerror(err),
                     "Can not open input file " + fileName + ".");
}

/// Throws harmexError("<subject>: <problem>"): a refusal naming the file or argument at fault.
[[noreturn]] inline void failOn(const std::string& subject, const std::string& problem) {
  throw harmexError(subject + ": " + problem);
}

#endif
