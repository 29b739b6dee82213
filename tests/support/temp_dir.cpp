/*
 * Each constructor records what its destructor must remove or put back. Declare a tempDir before a
 * scopedWorkingDirectory inside it: reverse destruction then leaves the folder before deleting it.
 * File-system errors during clean-up go into an ignored error_code instead of an exception.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace hxtest {

tempDir::tempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "harmex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  // mkdtemp has replaced the XXXXXX in place, so pattern now holds the real name.
  path_ = pattern;
}

tempDir::~tempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string tempDir::file(const std::string& name) const { return path_ + "/" + name; }

scopedWorkingDirectory::scopedWorkingDirectory(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

scopedWorkingDirectory::~scopedWorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

scopedEnv::scopedEnv(const char* name, const char* value) : name_(name), hadValue_(false) {
  // The value is copied before setenv can invalidate the pointer; the flag tells an empty value
  // from an unset one.
  if (const char* old = std::getenv(name)) {
    hadValue_ = true;
    previous_ = old;
  }
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

scopedEnv::~scopedEnv() {
  if (hadValue_)
    setenv(name_.c_str(), previous_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace hxtest
