#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "io/content_hash.h"
#include "io/result_set.h"
#include "io/temporary_files.h"

namespace {

/// Tries of a new temporary name when one is taken (left by another run at the same moment).
constexpr int kTemporaryNameTries = 100;
/// Links followed from an output name to the file written, as the system's own limit.
constexpr int kMostLinksFollowed = 40;
/// Stream buffer of an output file, bytes: fewer, larger writes.
constexpr size_t kStreamBuffer = 1 << 16;

[[noreturn]] void failOutput(const std::string& name, const char* what) {
  throw harmexError(name + ": " + what + ": " + std::strerror(errno));
}

/// The directory part of path with its slash ("" for a bare file name).
std::string directoryPrefix(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// The path whose bytes a write to `name` ends up in: symbolic links are followed (a relative
/// one from its own directory), the last one also when its target does not exist yet, so that
/// the rename replaces or creates the target, not the link.
std::string resolvedTarget(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops <= kMostLinksFollowed; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) failOutput(name, "cannot create output file");
    link[n] = '\0';
    path = link[0] == '/' ? std::string(link) : directoryPrefix(path) + link;
  }
  errno = ELOOP;
  failOutput(name, "cannot create output file");
}

/// A target that exists and is not a regular file (a device, a FIFO) is written in place.
bool isWrittenInPlace(const std::string& target) {
  struct stat st;
  return stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

/// A final name longer than its directory allows is refused now, not at the rename after
/// all the work.
void refuseOverlongName(const std::string& name, const std::string& target) {
  const long most = pathconf(directoryOf(target).c_str(), _PC_NAME_MAX);
  const size_t length = target.size() - directoryPrefix(target).size();
  if (most > 0 && length > static_cast<size_t>(most)) {
    errno = ENAMETOOLONG;
    failOutput(name, "cannot create output file");
  }
}

}  // namespace

/// The stream's bytes go to the temporary's descriptor through this sink, which digests them
/// in order as they pass and keeps the reason of the first failed write or close.
struct outputFile::sink {
  int fd = -1;
  contentHash hash;
  std::uint64_t position = 0;   ///< the descriptor's offset
  std::uint64_t hashedEnd = 0;  ///< bytes 0 .. hashedEnd - 1 are in hash
  std::uint64_t end = 0;        ///< the file's size
  bool inOrder = true;          ///< every byte was written once, in order
  int error = 0;

  static ssize_t write(void* cookie, const char* data, size_t n) {
    sink& s = *static_cast<sink*>(cookie);
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(s.fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        if (s.error == 0) s.error = errno;
        return -1;
      }
      done += static_cast<size_t>(w);
    }
    if (s.inOrder && s.position == s.hashedEnd) {
      s.hash.add(data, n);
      s.hashedEnd += n;
    } else {
      s.inOrder = false;
    }
    s.position += n;
    s.end = std::max(s.end, s.position);
    return static_cast<ssize_t>(n);
  }

  static int seek(void* cookie, off64_t* offset, int whence) {
    sink& s = *static_cast<sink*>(cookie);
    const off_t at = lseek(s.fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    s.position = static_cast<std::uint64_t>(at);
    return 0;
  }

  static int close(void* cookie) {
    sink& s = *static_cast<sink*>(cookie);
    const int status = ::close(s.fd);
    if (status != 0 && s.error == 0) s.error = errno;
    s.fd = -1;
    return status;
  }
};

outputFile::outputFile(const std::string& name, const char* mode)
    : name_(name), target_(resolvedTarget(name)) {
  if (isWrittenInPlace(target_)) {
    file_ = std::fopen(target_.c_str(), mode);
    if (file_ == nullptr) failOutput(name_, "cannot create output file");
    return;
  }
  refuseOverlongName(name_, target_);
  removeStaleTemporaries(target_);
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
    tempName_ = newTemporaryName(target_);
    slot_ = rememberTemporary(tempName_);
    fd = ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int err = errno;
    forgetTemporary(slot_);
    slot_ = -1;
    errno = err;
    if (err != EEXIST) break;
  }
  if (fd < 0) failOutput(name_, "cannot create output file");
  pending_ = true;
  sink_ = std::make_unique<sink>();
  sink_->fd = fd;
  file_ = fopencookie(sink_.get(), "w", {nullptr, &sink::write, &sink::seek, &sink::close});
  if (file_ == nullptr) {
    ::close(fd);
    failOutput(name_, "cannot create output file");
  }
  std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
}

// A file still open or not renamed here was abandoned by an error already being reported: it
// is closed and its temporary removed without a second report.
outputFile::~outputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (pending_) std::remove(tempName_.c_str());
  forgetTemporary(slot_);
}

void outputFile::finish() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  const bool writeFailed = std::ferror(f) != 0;
  const bool closeFailed = std::fclose(f) != 0;
  if (writeFailed || closeFailed) {
    if (sink_ != nullptr && sink_->error != 0) errno = sink_->error;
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
  forgetTemporary(slot_);
  slot_ = -1;
}

void outputFile::close() { commit(); }

std::uint64_t outputFile::size() const { return sink_ != nullptr ? sink_->end : 0; }

std::uint64_t outputFile::digest() const {
  if (sink_ == nullptr) return 0;
  if (sink_->inOrder && sink_->hashedEnd == sink_->end) return sink_->hash.digest();
  std::uint64_t digest = 0, size = 0;
  if (!digestOfFile((pending_ ? tempName_ : target_).c_str(), &digest, &size))
    failOutput(name_, "cannot read the finished file back");
  return digest;
}

outputSet::outputSet() = default;
outputSet::~outputSet() = default;

std::FILE* outputSet::open(const std::string& name, const char* mode) {
  refuseOutputThatIsAnInput(name, inputs_);
  files_.push_back(std::make_unique<outputFile>(name, mode));
  return files_.back()->stream();
}

std::FILE* outputSet::openIfPossible(const std::string& name, const char* mode,
                                     std::string* problem) {
  try {
    return open(name, mode);
  } catch (const harmexError& e) {
    *problem = e.what();
    return nullptr;
  }
}

void outputSet::refuseOverwriting(const std::vector<std::string>& inputs) {
  inputs_.insert(inputs_.end(), inputs.begin(), inputs.end());
}

void outputSet::recordAs(const std::string& recordName, const pitchLagRange& lags) {
  refuseOutputThatIsAnInput(recordName, inputs_);
  recordName_ = recordName;
  recordLags_ = lags;
  record_ = std::make_unique<outputFile>(recordName, "w");
}

void outputSet::writeRecord() {
  std::vector<resultSetEntry> entries;
  for (const auto& f : files_) {
    if (f->writtenInPlace()) continue;
    resultSetEntry e{resultSetEntryName(recordName_, f->name()), f->size(), f->digest()};
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const resultSetEntry& o) { return o.name == e.name; }),
                  entries.end());
    entries.push_back(e);
  }
  writeResultSetRecord(record_->stream(), newRunIdentity(), entries, recordLags_);
}

void outputSet::commit() {
  for (auto& f : files_) f->finish();
  if (record_ != nullptr) {
    writeRecord();
    record_->commit();
  }
  for (auto& f : files_) f->commit();
  files_.clear();
  record_.reset();
}

void refuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out;
  if (stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in;
    if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      failOn(output, "is the input " + input + "; give the output another name");
  }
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
