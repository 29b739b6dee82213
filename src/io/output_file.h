// Output files that fail loudly and never leave a partial result: each is written under a
// temporary name in its target's directory and renamed into place only once it is complete,
// so an earlier file of that name stays as it was until then, and a run that fails removes
// what it had begun. A file that cannot be created, or a write or close that fails, throws a
// harmexError naming the file and the system's reason. A target that is a device or a FIFO
// (/dev/stdout, a pipe) is written directly: it cannot be replaced by renaming.
#ifndef HARMEX_IO_OUTPUT_FILE_H
#define HARMEX_IO_OUTPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class outputFile {
 public:
  /// mode: "w" or "wb".
  outputFile(const std::string& name, const char* mode);
  /// Removes the temporary file when the output was not committed.
  ~outputFile();
  outputFile(const outputFile&) = delete;
  outputFile& operator=(const outputFile&) = delete;

  std::FILE* stream() { return file_; }
  const std::string& name() const { return name_; }
  /// Checks the stream's error flag and closes it, then renames the file into place; throws
  /// harmexError on failure.
  void close();
  /// The first half of close(): checks and closes the stream, leaving the temporary file.
  void finish();
  /// The second half: renames the finished file into place.
  void commit();

 private:
  std::string name_;      ///< as given, for messages
  std::string target_;    ///< the path renamed to (a symbolic link's target)
  std::string tempName_;  ///< the temporary file; empty when the target is written in place
  std::FILE* file_ = nullptr;
  bool pending_ = false;  ///< the temporary file exists and was not renamed yet
};

/// The output files of one run: all are finished before the first is renamed into place, so a
/// failure while writing or closing any of them leaves every earlier result untouched.
class outputSet {
 public:
  /// A new file of the set; its stream stays valid until commit() or the set's end.
  std::FILE* open(const std::string& name, const char* mode);
  /// Finishes every file, then renames them into place in the order opened (a later file of
  /// the same name replaces an earlier one).
  void commit();

 private:
  std::vector<std::unique_ptr<outputFile>> files_;
};

/// "%s.%d<suffix>" without a fixed-size buffer.
std::string outputName(const char* base, int nChan, const char* suffix);

/// Refuses, before any work is done, an output base name whose directory does not exist or
/// cannot be written: "<base>: output directory <dir> ...: <reason>".
void refuseUnwritableOutputDirectory(const std::string& base);

#endif
