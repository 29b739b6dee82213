// Output files that fail loudly: a file that cannot be created, or a write or close that
// fails, throws a harmexError naming the file and the system's reason.
#ifndef HARMEX_IO_OUTPUT_FILE_H
#define HARMEX_IO_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class outputFile {
 public:
  outputFile(const std::string& name, const char* mode);
  ~outputFile();
  outputFile(const outputFile&) = delete;
  outputFile& operator=(const outputFile&) = delete;

  std::FILE* stream() { return file_; }
  /// Checks the stream's error flag and closes it; throws harmexError on failure.
  void close();

 private:
  std::string name_;
  std::FILE* file_;
};

/// "%s.%d<suffix>" without a fixed-size buffer.
std::string outputName(const char* base, int nChan, const char* suffix);

#endif
