// Notes for the user about what was done to an input (mixed down, resampled, its length) and
// warnings about it, one line each. The programs print them on standard error; a library
// caller (the script binding) takes them from the thread that reads, so that a library stays
// silent and turns the warnings into its own.
#ifndef HARMEX_COMMON_NOTES_H
#define HARMEX_COMMON_NOTES_H

#include <cstdio>
#include <functional>
#include <string>

enum class noteKind { info, warning };

/// Receives the notes of the thread that installed it (scopedNoteSink).
using noteSink = std::function<void(noteKind kind, const std::string& line)>;

namespace notesDetail {
inline noteSink*& currentSink() {
  thread_local noteSink* sink = nullptr;
  return sink;
}
}  // namespace notesDetail

/// Gives line (without its line break) to this thread's sink, or prints it on standard error.
inline void note(noteKind kind, const std::string& line) {
  noteSink* sink = notesDetail::currentSink();
  if (sink != nullptr)
    (*sink)(kind, line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

/// While it lives, the notes of the thread that made it go to sink instead of standard error.
class scopedNoteSink {
 public:
  explicit scopedNoteSink(noteSink sink)
      : sink_(std::move(sink)), previous_(notesDetail::currentSink()) {
    notesDetail::currentSink() = &sink_;
  }
  ~scopedNoteSink() { notesDetail::currentSink() = previous_; }
  scopedNoteSink(const scopedNoteSink&) = delete;
  scopedNoteSink& operator=(const scopedNoteSink&) = delete;

 private:
  noteSink sink_;
  noteSink* previous_;
};

#endif
