/*
 * Writes and reads the text record that ties a run's files together, and checks files against it.
 * The writer puts out a header, a run line, the lag range and one line per file; readRecord takes
 * these back in the same order and stops at the first malformed line. Verification looks each file
 * up under the name resultSetEntryName derives, then compares size and digest. Errors leave
 * through failOn, so the helpers return only on usable data.
 */
#include "io/result_set.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/error.h"
#include "io/content_hash.h"
#include "io/file_util.h"

namespace {

const char kRecordHeader[] = "harmex result set 2";
/// The header of records of earlier versions, which name no lag range (their runs searched the
/// default one).
const char kFirstRecordHeader[] = "harmex result set 1";

// Keeps the trailing slash, "out/a" giving "out/" and "a" giving an empty string, so that cutting
// dir.size() characters off a path leaves the bare file name.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// A name on one line: backslash and line break escaped.
std::string escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Reverses escaped(). A lone backslash at the end, an unknown escape or an empty name is refused.
bool unescaped(const std::string& text, std::string* name) {
  name->clear();
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      *name += text[k];
      continue;
    }
    if (++k == text.size()) return false;
    if (text[k] == '\\')
      *name += '\\';
    else if (text[k] == 'n')
      *name += '\n';
    else
      return false;
  }
  return !name->empty();
}

/// "file <size> <digest> <name>"
bool parseEntry(const std::string& line, resultSetEntry* e) {
  if (line.compare(0, 5, "file ") != 0) return false;
  const char* p = line.c_str() + 5;
  char* end = nullptr;
  // strtoull reports overflow through errno and never clears it. One reset serves both
  // conversions, since a failed first one returns before the second.
  errno = 0;
  e->size = std::strtoull(p, &end, 10);
  if (errno != 0 || end == p || *end != ' ') return false;
  p = end + 1;
  e->digest = std::strtoull(p, &end, 16);
  // The digest must span exactly sixteen characters, the width the writer pads it to. The name
  // comes last and takes the rest of the line, so it may contain spaces.
  if (errno != 0 || end != p + 16 || *end != ' ') return false;
  return unescaped(std::string(end + 1), &e->name);
}

/// "lags <lo> <hi>", a range within the widest one.
bool parseLagRange(const std::string& line, pitchLagRange* lags) {
  int lo = 0, hi = 0, used = 0;
  // %n stores the characters consumed and does not add to sscanf's count, so 2 means both numbers
  // were read. "lags 40 280 x" gives used 11 against a length of 13 and is refused.
  if (std::sscanf(line.c_str(), "lags %d %d%n", &lo, &hi, &used) != 2 ||
      static_cast<size_t>(used) != line.size())
    return false;
  *lags = {lo, hi};
  return lo >= kLowestPitchLag && lo <= hi && hi <= kHighestPitchLag;
}

struct resultSetRecord {
  pitchLagRange lags = kExactPitchLagRange;
  std::vector<resultSetEntry> entries;
};

resultSetRecord readRecord(const std::string& recordName) {
  std::ifstream in(recordName);
  if (!in)
    failOn(recordName, std::string("cannot open result-set record: ") + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line) || (line != kRecordHeader && line != kFirstRecordHeader))
    failOn(recordName,
           std::string("line 1: not a result-set record (expected \"") + kRecordHeader + "\")");
  const bool namesLags = line == kRecordHeader;
  if (!std::getline(in, line) || line.compare(0, 4, "run ") != 0)
    failOn(recordName, "line 2: no run identity");
  resultSetRecord record;
  if (namesLags && (!std::getline(in, line) || !parseLagRange(line, &record.lags)))
    failOn(recordName, "line 3: not the lags searched (\"lags LO HI\", " +
                           std::to_string(kLowestPitchLag) +
                           " <= LO <= HI <= " + std::to_string(kHighestPitchLag) + ")");
  std::vector<resultSetEntry>& entries = record.entries;
  for (long lineNo = namesLags ? 4 : 3; std::getline(in, line); ++lineNo) {
    resultSetEntry e;
    if (!parseEntry(line, &e))
      failOn(recordName, "line " + std::to_string(lineNo) + ": not a file entry");
    entries.push_back(e);
  }
  return record;
}

const resultSetEntry* entryFor(const std::vector<resultSetEntry>& entries,
                               const std::string& name) {
  for (const resultSetEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

bool matchesEntry(const std::string& file, const resultSetEntry& e) {
  struct stat st;
  // The size check comes first because it spares reading the content of a file that already
  // differs.
  if (stat(file.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != e.size)
    return false;
  std::uint64_t digest = 0, size = 0;
  if (!digestOfFile(file.c_str(), &digest, &size))
    failOn(file, std::string("cannot read result file: ") + std::strerror(errno));
  // Size is compared again because the file may change between stat and the digest.
  return size == e.size && digest == e.digest;
}

}  // namespace

std::string resultSetRecordName(const std::string& base, int nChan) {
  return base + "." + std::to_string(nChan) + ".run";
}

std::string resultSetEntryName(const std::string& recordName, const std::string& file) {
  const std::string dir = directoryOf(file);
  // The directories are compared as text: "out/a.64.run" and "out/a.64.mask.dat" give
  // "a.64.mask.dat". A different spelling of the same directory takes the absolute path below.
  if (dir == directoryOf(recordName)) return file.substr(dir.size());
  char resolved[PATH_MAX];
  const std::string real = dir.empty() ? "." : dir;
  // Only the directory is resolved, so the file need not exist and its last component stays as
  // given. If resolving fails, the name is used unchanged.
  if (realpath(real.c_str(), resolved) == nullptr) return file;
  return std::string(resolved) + "/" + file.substr(dir.size());
}

std::string newRunIdentity() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != sizeof bits) {
    // No random source: the time and the process are unique enough for telling runs apart.
    bits = static_cast<std::uint64_t>(time(nullptr)) * 0x9e3779b97f4a7c15u ^
           static_cast<std::uint64_t>(getpid());
  }
  // Sixteen hex digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, bits);
  return text;
}

void writeResultSetRecord(std::FILE* f, const std::string& runIdentity,
                          const std::vector<resultSetEntry>& entries, const pitchLagRange& lags) {
  // The order and wording of these lines must stay in step with readRecord and its helpers.
  std::fprintf(f, "%s\nrun %s\nlags %d %d\n", kRecordHeader, runIdentity.c_str(), lags.lo, lags.hi);
  for (const resultSetEntry& e : entries)
    std::fprintf(f, "file %" PRIu64 " %016" PRIx64 " %s\n", e.size, e.digest,
                 escaped(e.name).c_str());
}

void verifyResultSet(const std::string& recordName, const std::vector<std::string>& files) {
  if (!pathExists(recordName)) return;
  const std::vector<resultSetEntry> entries = readRecord(recordName).entries;
  std::vector<std::string> matching, differing;
  // An existing file without an entry counts as differing. Which group is empty then chooses the
  // message: a matching pitch file beside a differing mask file is reported as coming from two
  // runs.
  for (const std::string& file : files) {
    if (!pathExists(file)) continue;
    const resultSetEntry* e = entryFor(entries, resultSetEntryName(recordName, file));
    (e != nullptr && matchesEntry(file, *e) ? matching : differing).push_back(file);
  }
  if (differing.empty()) return;
  const std::string again = "; run harmex again to write the whole set";
  if (!matching.empty())
    failOn(differing[0], "from another run than " + matching[0] + " (" + recordName +
                             " records the run that wrote " + matching[0] + ")" + again);
  if (differing.size() > 1)
    failOn(differing[0], "neither it nor " + differing[1] + " is the file that " + recordName +
                             " records (a run was ended while it replaced them, or two runs "
                             "wrote them at once)" +
                             again);
  failOn(differing[0], "not the file that " + recordName + " records" + again);
}

// The whole record is parsed, so a malformed file entry is an error here too, although only the
// lags are returned.
pitchLagRange resultSetLagRange(const std::string& recordName) {
  return pathExists(recordName) ? readRecord(recordName).lags : kExactPitchLagRange;
}
