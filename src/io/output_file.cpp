#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/error.h"

namespace {

/// Tries of a new temporary name when one is taken (left by another run at the same moment).
constexpr int kTemporaryNameTries = 100;

[[noreturn]] void failOutput(const std::string& name, const char* what) {
  throw harmexError(name + ": " + what + ": " + std::strerror(errno));
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// The path whose bytes a write to `name` ends up in: a symbolic link is followed, so that the
/// rename replaces its target, not the link.
std::string resolvedTarget(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : name;
}

/// A target that exists and is not a regular file (a device, a FIFO) is written in place.
bool isWrittenInPlace(const std::string& target) {
  struct stat st;
  return stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

/// Creates a new file ".<name>.<pid>.<n>.tmp" beside target (mode 0666 less the umask, as
/// fopen gives) and opens it.
std::FILE* createTemporary(const std::string& target, const char* mode, std::string* tempName) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = directoryOf(target);
  const size_t slash = target.find_last_of('/');
  const std::string file = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    *tempName = dir + "/." + file + "." + std::to_string(getpid()) + "." +
                std::to_string(counter++) + ".tmp";
    const int fd = ::open(tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
      ::close(fd);
      std::remove(tempName->c_str());
    }
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace

outputFile::outputFile(const std::string& name, const char* mode)
    : name_(name), target_(resolvedTarget(name)) {
  if (isWrittenInPlace(target_)) {
    file_ = std::fopen(target_.c_str(), mode);
  } else {
    file_ = createTemporary(target_, mode, &tempName_);
    pending_ = file_ != nullptr;
  }
  if (file_ == nullptr) failOutput(name_, "cannot create output file");
}

// A file still open or not renamed here was abandoned by an error already being reported: it
// is closed and its temporary removed without a second report.
outputFile::~outputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (pending_) std::remove(tempName_.c_str());
}

void outputFile::finish() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  const bool writeFailed = std::ferror(f) != 0;
  const bool closeFailed = std::fclose(f) != 0;
  if (writeFailed || closeFailed) {
    if (errno == 0) errno = EIO;
    failOutput(name_, "write failed");
  }
}

void outputFile::commit() {
  finish();
  if (!pending_) return;
  if (std::rename(tempName_.c_str(), target_.c_str()) != 0)
    failOutput(name_, "cannot move the finished file into place");
  pending_ = false;
}

void outputFile::close() { commit(); }

std::FILE* outputSet::open(const std::string& name, const char* mode) {
  files_.push_back(std::make_unique<outputFile>(name, mode));
  return files_.back()->stream();
}

void outputSet::commit() {
  for (auto& f : files_) f->finish();
  for (auto& f : files_) f->commit();
  files_.clear();
}

std::string outputName(const char* base, int nChan, const char* suffix) {
  return std::string(base) + "." + std::to_string(nChan) + suffix;
}

void refuseUnwritableOutputDirectory(const std::string& base) {
  const std::string dir = directoryOf(base);
  struct stat st;
  std::string problem;
  if (stat(dir.c_str(), &st) != 0)
    problem = std::string("cannot be used: ") + std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    problem = "is not a directory";
  else if (access(dir.c_str(), W_OK | X_OK) != 0)
    problem = std::string("is not writable: ") + std::strerror(errno);
  if (!problem.empty()) throw harmexError(base + ": output directory " + dir + " " + problem);
}
