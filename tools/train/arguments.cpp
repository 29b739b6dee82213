/*
 * Turns option values into checked numbers and drives a table of handlers keyed by option name.
 * The other registering methods all go through custom(), which stores a function; nothing is
 * written to a target until parse() meets the key and calls that function. Targets are held as
 * plain pointers, so they must outlive the parse() call, and an option has to be registered before
 * it.
 */
#include "arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "corpus_data.h"

int parseInteger(const std::string& what, const std::string& text, int lo, int hi) {
  char* end = nullptr;
  errno = 0;
  const long v = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  // Empty text is tested first because end is still null then. ERANGE matters where long is as
  // narrow as int: strtol clamps an overflow to LONG_MAX, which would pass hi == INT_MAX.
  if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
    fail(what + ": '" + text + "' is not an integer from " + std::to_string(lo) +
         (hi == INT_MAX ? " up" : " to " + std::to_string(hi)));
  return static_cast<int>(v);
}

double parseNumber(const std::string& what, const std::string& text) {
  char* end = nullptr;
  const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v))
    fail(what + ": '" + text + "' is not a finite number");
  return v;
}

pitchLagRange parseLagRange(const std::string& what, const std::string& text) {
  const std::vector<std::string> ends = splitCommaList(text);
  // splitCommaList drops empty items, so "40," yields one end and is refused here.
  if (ends.size() != 2)
    fail(what + ": '" + text + "' is not two lags LO,HI (LO from " +
         std::to_string(kLowestPitchLag) + " to " + std::to_string(kMinPitchLag) + ", HI from " +
         std::to_string(kMaxPitchLag) + " to " + std::to_string(kHighestPitchLag) + ")");
  // Braces evaluate left to right, so a bad LO is reported before a bad HI.
  return {parseInteger(what + " LO", ends[0], kLowestPitchLag, kMinPitchLag),
          parseInteger(what + " HI", ends[1], kMaxPitchLag, kHighestPitchLag)};
}

optionParser::optionParser(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

std::string optionParser::about(const std::string& key) const { return program_ + ": " + key; }

optionParser& optionParser::text(const std::string& key, std::string* target) {
  return custom(key, [target](const std::string& value) { *target = value; });
}

optionParser& optionParser::list(const std::string& key, std::vector<std::string>* target) {
  return custom(key, [target](const std::string& value) { *target = splitCommaList(value); });
}

optionParser& optionParser::integer(const std::string& key, int* target, int lo, int hi) {
  const std::string what = about(key);
  return custom(key,
                [=](const std::string& value) { *target = parseInteger(what, value, lo, hi); });
}

optionParser& optionParser::number(const std::string& key, double* target) {
  const std::string what = about(key);
  return custom(key, [=](const std::string& value) { *target = parseNumber(what, value); });
}

optionParser& optionParser::yesNo(const std::string& key, bool* target) {
  const std::string what = about(key);
  return custom(key, [=](const std::string& value) {
    if (value != "yes" && value != "no") fail(what + " takes yes or no, not '" + value + "'");
    *target = value == "yes";
  });
}

optionParser& optionParser::custom(const std::string& key,
                                   std::function<void(const std::string&)> apply) {
  // Registering a key again replaces its earlier handler.
  options_[key] = std::move(apply);
  return *this;
}

bool optionParser::parse(int argc, char** argv, int leading,
                         std::vector<std::string>* leadingArgs) const {
  // argv[0] is the program, so three leading arguments need an argc of at least 4.
  if (argc < leading + 1) {
    std::printf("%s\n", usage_.c_str());
    return false;
  }
  leadingArgs->assign(argv + 1, argv + 1 + leading);
  for (int i = leading + 1; i < argc; i += 2) {
    const std::string key = argv[i];
    const auto option = options_.find(key);
    if (option == options_.end()) fail(program_ + ": unknown option " + key);
    if (i + 1 >= argc) fail(about(key) + " has no value");
    // Handlers run at once, in command-line order: a repeated integer or text option keeps its
    // last value, and a refusal leaves earlier targets already set.
    option->second(argv[i + 1]);
  }
  return true;
}
