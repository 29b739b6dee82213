// An input file opened once and read front to back: its first bytes can be looked at (to tell
// text from audio) and are then read again from memory, so pipes, FIFOs and process
// substitutions are read exactly once, like regular files. Read errors are refusals, not an
// early end of file.
#ifndef HARMEX_IO_INPUT_STREAM_H
#define HARMEX_IO_INPUT_STREAM_H

#include <cstdio>
#include <string>
#include <vector>

class inputStream {
 public:
  /// Bytes kept in memory for a look at the start of the input.
  static constexpr size_t kHeadBytes = 4096;

  /// Opens fileName for reading; a file that cannot be opened is refused with the console
  /// line "Can not open input file <name>." (cannotOpenInput).
  explicit inputStream(const char* fileName);
  ~inputStream();
  inputStream(const inputStream&) = delete;
  inputStream& operator=(const inputStream&) = delete;

  const std::string& name() const { return name_; }
  /// A regular file (its size is known and it can be opened again by name).
  bool isRegular() const { return regular_; }
  /// Size of a regular file in bytes; -1 for other inputs.
  long long regularSize() const { return regularSize_; }

  /// The first kHeadBytes bytes (fewer when the input is shorter), read on the first call.
  const std::vector<unsigned char>& head();

  /// The next byte, or EOF at the end of the input. A read error is refused naming the file,
  /// the byte offset and the system's reason.
  int get();
  /// Bytes handed out by get() so far.
  long long offset() const { return offset_; }

  /// Every byte of the input from its start (the head included); an input longer than
  /// maxBytes is refused.
  std::vector<unsigned char> readAll(size_t maxBytes);

 private:
  void fillHead();
  [[noreturn]] void refuseReadError();

  std::string name_;
  std::FILE* file_;
  bool regular_ = false;
  long long regularSize_ = -1;
  bool headRead_ = false;
  std::vector<unsigned char> head_;
  long long offset_ = 0;
};

#endif
