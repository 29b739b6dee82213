// Output files that fail loudly and never leave a partial result: each is written under a
// short temporary name in its target's directory (temporary_files.h) and renamed into place
// only once it is complete, so an earlier file of that name stays as it was until then, and a
// run that fails, is ended by a signal or runs out of memory removes what it had begun. A file
// that cannot be created, or a write or close that fails (a full disk), throws a harmexError
// naming the file and the system's reason. A target that is a device or a FIFO (/dev/stdout, a
// pipe) is written directly: it cannot be replaced by renaming. A symbolic link is written
// through to its target, which is created when it does not exist yet, as the shell's ">"
// does; the link stays.
#ifndef HARMEX_IO_OUTPUT_FILE_H
#define HARMEX_IO_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/capacity.h"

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
  /// A device or FIFO written directly rather than renamed into place.
  bool writtenInPlace() const { return tempName_.empty(); }
  /// After finish(), of a file not written in place: its size in bytes and its content
  /// digest (contentHash), computed as it was written (read back once if it was written out
  /// of order, as a WAV header is).
  std::uint64_t size() const;
  std::uint64_t digest() const;

 private:
  struct sink;
  std::string name_;      ///< as given, for messages
  std::string target_;    ///< the path renamed to (a symbolic link's target)
  std::string tempName_;  ///< the temporary file; empty when the target is written in place
  int slot_ = -1;         ///< the temporary's slot for removal on signals
  std::FILE* file_ = nullptr;
  std::unique_ptr<sink> sink_;
  bool pending_ = false;  ///< the temporary file exists and was not renamed yet
};

/// The output files of one run: all are finished before the first is renamed into place, so a
/// failure while writing or closing any of them leaves every earlier result untouched. With a
/// record (recordAs), the set is also all-or-nothing for its readers (result_set.h).
class outputSet {
 public:
  outputSet();
  ~outputSet();
  /// A new file of the set; its stream stays valid until commit() or the set's end. A name
  /// that is one of the inputs given to refuseOverwriting is refused (harmexError).
  std::FILE* open(const std::string& name, const char* mode);
  /// Like open, but a file that cannot be created gives nullptr and the reason in *problem.
  std::FILE* openIfPossible(const std::string& name, const char* mode, std::string* problem);
  /// The run's input files: an output that is the same file (also through a link, or a hard
  /// link of it) is refused when it is opened, before anything is written.
  void refuseOverwriting(const std::vector<std::string>& inputs);
  /// The set writes the record recordName of its files (name, size, digest), naming the
  /// pitch lags the run searched, at commit and renames it into place before any of them.
  void recordAs(const std::string& recordName, const pitchLagRange& lags = kDefaultPitchLagRange);
  /// Finishes every file, writes the record, then renames the record and the files into
  /// place in the order opened (a later file of the same name replaces an earlier one).
  void commit();

 private:
  void writeRecord();
  std::vector<std::unique_ptr<outputFile>> files_;
  std::unique_ptr<outputFile> record_;
  std::string recordName_;
  pitchLagRange recordLags_;
  std::vector<std::string> inputs_;
};

/// Refuses output when it names the same file as one of inputs (device and inode, links
/// followed): "<output>: is the input <input>; give the output another name".
void refuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

/// "%s.%d<suffix>" without a fixed-size buffer.
std::string outputName(const char* base, int nChan, const char* suffix);

/// Refuses, before any work is done, an output base name whose directory does not exist or
/// cannot be written: "<base>: output directory <dir> ...: <reason>".
void refuseUnwritableOutputDirectory(const std::string& base);

#endif
