// Scoped test environment: a fresh temporary directory, a working-directory change and an
// environment-variable setting, each undone when the object goes out of scope.
#ifndef HARMEX_TESTS_SUPPORT_TEMP_DIR_H
#define HARMEX_TESTS_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <string>

namespace hxtest {

/// A new empty directory under the system's temporary directory, removed with its contents.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string file(const std::string& name) const;
  std::filesystem::path operator/(const std::string& name) const {
    return std::filesystem::path(path_) / name;
  }

 private:
  std::string path_;
};

class scopedWorkingDirectory {
 public:
  explicit scopedWorkingDirectory(const std::string& dir);
  ~scopedWorkingDirectory();
  scopedWorkingDirectory(const scopedWorkingDirectory&) = delete;
  scopedWorkingDirectory& operator=(const scopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

/// Sets (value != nullptr) or unsets an environment variable.
class scopedEnv {
 public:
  scopedEnv(const char* name, const char* value);
  ~scopedEnv();
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  bool hadValue_;
  std::string previous_;
};

}  // namespace hxtest

#endif
