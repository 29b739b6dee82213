// The command lines of the training programs: a fixed number of leading arguments, then
// "--key value" options, every value checked as it is read (a whole decimal integer within
// its range, a finite number, yes or no). A value that does not fit and an unknown option are
// refused with a harmexError naming the program and the option; too few leading arguments are
// a usage error.
#ifndef HARMEX_TOOLS_TRAIN_ARGUMENTS_H
#define HARMEX_TOOLS_TRAIN_ARGUMENTS_H

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/capacity.h"

/// Exit status of a command line that does not fit the usage.
constexpr int kUsageStatus = 2;

/// The whole of text as a decimal integer in [lo, hi]; otherwise a harmexError
/// "<what>: '<text>' is not an integer from lo to hi".
int parseInteger(const std::string& what, const std::string& text, int lo, int hi = INT_MAX);
/// The whole of text as a finite number; otherwise a harmexError naming what.
double parseNumber(const std::string& what, const std::string& text);

/// "LO,HI" as the pitch lags of a run harmex makes: LO from kLowestPitchLag to kMinPitchLag,
/// HI from kMaxPitchLag to kHighestPitchLag (a run's lags always hold the default range);
/// otherwise a harmexError "<what>: '<text>' is not ..." naming those bounds.
pitchLagRange parseLagRange(const std::string& what, const std::string& text);

class optionParser {
 public:
  /// program names the refusals; usage is printed on standard output for a usage error.
  optionParser(std::string program, std::string usage);

  optionParser& text(const std::string& key, std::string* target);
  /// A comma-separated list (splitCommaList).
  optionParser& list(const std::string& key, std::vector<std::string>* target);
  optionParser& integer(const std::string& key, int* target, int lo, int hi = INT_MAX);
  optionParser& number(const std::string& key, double* target);
  /// "yes" or "no".
  optionParser& yesNo(const std::string& key, bool* target);
  /// Any other value: apply(value) sets it, or refuses it with fail().
  optionParser& custom(const std::string& key, std::function<void(const std::string&)> apply);

  /// Takes argv[1 .. leading] as the leading arguments and the rest as options, in order.
  /// Returns false, with the usage printed, when there are fewer than `leading`; refuses an
  /// unknown option or one without its value.
  bool parse(int argc, char** argv, int leading, std::vector<std::string>* leadingArgs) const;

  /// "<program>: <key> ": the start of a refusal of an option's value.
  std::string about(const std::string& key) const;

 private:
  std::string program_, usage_;
  std::map<std::string, std::function<void(const std::string&)>> options_;
};

#endif
