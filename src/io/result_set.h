// The record of a result set: the files one harmex run writes together (pitch and mask files,
// and whatever else the run adds to its output set), so that a reader can tell a set that
// belongs together from one that mixes runs. A run writes "<base>.<nChan>.run" beside its
// files: a run identity, the pitch lags the run searched, then per file its name, size and
// content digest (contentHash); it is
// renamed into place before any file of the set. A run killed between its renames, or two
// runs writing the same base at once, therefore always leave files that disagree with the
// record, and readers refuse them. docs/result_files.md describes the record.
#ifndef HARMEX_IO_RESULT_SET_H
#define HARMEX_IO_RESULT_SET_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/capacity.h"

/// "<base>.<nChan>.run"
std::string resultSetRecordName(const std::string& base, int nChan);

struct resultSetEntry {
  std::string name;  ///< as resultSetEntryName gives it
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
};

/// How a record names file: its file name when it is in the record's directory (given the
/// same way), else its absolute path.
std::string resultSetEntryName(const std::string& recordName, const std::string& file);

/// A new run identity: 16 hex digits from the system's random source.
std::string newRunIdentity();

/// Writes the record's text, naming the pitch lags the run searched.
void writeResultSetRecord(std::FILE* f, const std::string& runIdentity,
                          const std::vector<resultSetEntry>& entries, const pitchLagRange& lags);

/// Checks files, which a reader reads together, against the record recordName. Without a
/// record (results of earlier versions) nothing is checked; a file that does not exist is left
/// to the reader to report. A record that cannot be read, a file it does not list, or one
/// whose size or content differs from the record is refused with one line (harmexError) that
/// names the files that disagree and those they were read with.
void verifyResultSet(const std::string& recordName, const std::vector<std::string>& files);

/// The pitch lags the run of the record recordName searched: kExactPitchLagRange, 40 to 280,
/// where there is no record (results of earlier versions or of harmex-f0 --masks) or the record
/// is of an earlier version, which names none; a record that cannot be read is refused as
/// verifyResultSet refuses it.
pitchLagRange resultSetLagRange(const std::string& recordName);

#endif
