// What a refusal of bad input says: the harmexError a call throws.
#ifndef HARMEX_TESTS_SUPPORT_REFUSAL_H
#define HARMEX_TESTS_SUPPORT_REFUSAL_H

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"

namespace hxtest {

struct refusal {
  bool thrown = false;
  std::string message;      ///< the line for standard error
  std::string consoleLine;  ///< the line for standard output, if any
};

/// Calls body(); the harmexError it throws, or thrown == false (and a test failure) when it
/// returns normally.
template <typename Body>
refusal refusalOf(Body body) {
  refusal r;
  try {
    body();
    ADD_FAILURE() << "expected a refusal, the call returned";
  } catch (const harmexError& e) {
    r.thrown = true;
    r.message = e.what();
    r.consoleLine = e.consoleLine();
  }
  return r;
}

/// A refusal whose message is one line "<path>: <problem>".
inline testing::AssertionResult isOneLineNaming(const refusal& r, const std::string& path) {
  if (!r.thrown) return testing::AssertionFailure() << "nothing was refused";
  const std::string prefix = path + ": ";
  if (r.message.compare(0, prefix.size(), prefix) != 0 || r.message.size() == prefix.size() ||
      r.message.find('\n') != std::string::npos)
    return testing::AssertionFailure()
           << "message \"" << r.message << "\" is not one line naming " << path;
  return testing::AssertionSuccess();
}

}  // namespace hxtest

#endif
