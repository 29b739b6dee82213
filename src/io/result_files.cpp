#include "io/result_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/capacity.h"
#include "common/error.h"
#include "io/file_util.h"
#include "io/fixed_text.h"
#include "io/output_file.h"
#include "io/result_set.h"

namespace {

/// The lines of a text file in turn, counted from 1 for the messages.
class lineReader {
 public:
  explicit lineReader(const std::string& name) : name_(name), in_(name) {
    if (!in_) failOn(name, std::string("cannot open result file: ") + std::strerror(errno));
  }
  bool next() {
    if (!std::getline(in_, line_)) return false;
    ++lineNo_;
    return true;
  }
  const std::string& line() const { return line_; }
  long lineNo() const { return lineNo_; }
  [[noreturn]] void fail(const std::string& problem) const {
    failOn(name_, "line " + std::to_string(lineNo_) + ": " + problem);
  }
  [[noreturn]] void failAtEnd(const std::string& problem) const {
    failOn(name_, "ends after line " + std::to_string(lineNo_) + ": " + problem);
  }
  /// Refuses any line left that holds more than blanks.
  void requireNoMoreLines(const char* what) {
    while (next())
      if (line_.find_first_not_of(" \t\r") != std::string::npos) fail(what);
  }

 private:
  std::string name_;
  std::ifstream in_;
  std::string line_;
  long lineNo_ = 0;
};

/// The blank-separated tokens of a line, one at a time.
class tokenCursor {
 public:
  explicit tokenCursor(const std::string& line)
      : p_(line.data()), end_(line.data() + line.size()) {}
  /// The next token as [*begin, *stop); false at the end of the line.
  bool next(const char** begin, const char** stop) {
    while (p_ < end_ && isBlank(*p_)) ++p_;
    if (p_ == end_) return false;
    *begin = p_;
    while (p_ < end_ && !isBlank(*p_)) ++p_;
    *stop = p_;
    return true;
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  const char* p_;
  const char* end_;
};

std::string quoted(const char* b, const char* e) { return "\"" + std::string(b, e) + "\""; }

/// The whole token as a decimal integer from 0 to limit.
bool parseCount(const char* b, const char* e, long long limit, int* value) {
  if (b == e || e - b > 12) return false;
  long long v = 0;
  for (const char* p = b; p < e; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = 10 * v + (*p - '0');
  }
  if (v > limit) return false;
  *value = static_cast<int>(v);
  return true;
}

/// Decimal digits that an exact float division turns into strtof's value.
constexpr int kMostExactDigits = 7;

/// The whole token as a finite number, exactly as strtof reads it. The mask file's
/// "-d.dddd" takes a short way: its digits form an integer below 2^24 and 10^decimals is an
/// exact float, so their IEEE quotient is the correctly rounded value strtof also returns.
bool parseFloat(const char* b, const char* e, float* value) {
  const char* p = b;
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  long n = 0;
  int digits = 0, decimals = -1;
  for (; p < e; ++p) {
    if (*p == '.' && decimals < 0) {
      decimals = 0;
    } else if (*p >= '0' && *p <= '9') {
      // Beyond kMostExactDigits the token takes strtof's way: n stops growing, and cannot
      // overflow however long the token is.
      if (digits < kMostExactDigits) n = 10 * n + (*p - '0');
      ++digits;
      if (decimals >= 0) ++decimals;
    } else {
      break;
    }
  }
  if (p == e && digits > 0 && digits <= kMostExactDigits) {
    static const float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    const float magnitude = static_cast<float>(n) / kPowers[std::max(decimals, 0)];
    *value = negative ? -magnitude : magnitude;
    return true;
  }
  const std::string token(b, e);
  char* stop = nullptr;
  *value = std::strtof(token.c_str(), &stop);
  return !token.empty() && *stop == '\0' && std::isfinite(*value);
}

/// A lag of the pitch file: 0 (no pitch) to kHighestPitchLag samples, the end of the widest
/// range a run searches.
int lagToken(const lineReader& in, const char* b, const char* e) {
  int lag = 0;
  if (!parseCount(b, e, kHighestPitchLag, &lag))
    in.fail(quoted(b, e) + " is not a lag (a whole number from 0 to " +
            std::to_string(kHighestPitchLag) + ")");
  return lag;
}

/// A count or frame number: a whole number from 0 to INT_MAX.
int countToken(const lineReader& in, const char* b, const char* e, const char* what) {
  int v = 0;
  if (!parseCount(b, e, INT_MAX, &v))
    in.fail(quoted(b, e) + " is not a whole number from 0 to " + std::to_string(INT_MAX) + " (" +
            what + ")");
  return v;
}

/// The contour of a dense line: its lags from the first to the last voiced frame.
resultContour trimmedContour(const std::vector<int>& dense) {
  resultContour k;
  const auto voiced = [](int l) { return l > 0; };
  const auto first = std::find_if(dense.begin(), dense.end(), voiced);
  if (first == dense.end()) return k;
  const auto last = std::find_if(dense.rbegin(), dense.rend(), voiced).base();
  k.first = static_cast<int>(first - dense.begin());
  k.lags.assign(first, last);
  return k;
}

/// A dense contour line: exactly numFrame lags (a longer line is refused before it is stored).
resultContour denseContour(const lineReader& in, int numFrame) {
  tokenCursor tokens(in.line());
  std::vector<int> dense;
  const char *b, *e;
  while (tokens.next(&b, &e)) {
    if (static_cast<int>(dense.size()) == numFrame)
      in.fail("more than the header's " + std::to_string(numFrame) + " lags");
    dense.push_back(lagToken(in, b, e));
  }
  if (static_cast<int>(dense.size()) != numFrame)
    in.fail(std::to_string(dense.size()) + " lags, expected " + std::to_string(numFrame));
  return trimmedContour(dense);
}

/// A ranged contour line: "first last" and the lags of frames first to last, or nothing.
resultContour rangedContour(const lineReader& in, int numFrame) {
  tokenCursor tokens(in.line());
  resultContour k;
  const char *b, *e;
  if (!tokens.next(&b, &e)) return k;
  if (*b == '-') in.fail("negative first frame " + quoted(b, e));
  k.first = countToken(in, b, e, "first frame");
  if (!tokens.next(&b, &e)) in.fail("a first frame without a last frame");
  if (*b == '-') in.fail("negative last frame " + quoted(b, e));
  const int last = countToken(in, b, e, "last frame");
  if (last < k.first)
    in.fail("last frame " + std::to_string(last) + " before the first " + std::to_string(k.first));
  if (last >= numFrame)
    in.fail("frames " + std::to_string(k.first) + " to " + std::to_string(last) +
            " beyond the header's " + std::to_string(numFrame) + " frames");
  const int length = last - k.first + 1;
  while (tokens.next(&b, &e)) {
    if (static_cast<int>(k.lags.size()) == length)
      in.fail("more than the " + std::to_string(length) + " lags of frames " +
              std::to_string(k.first) + " to " + std::to_string(last));
    k.lags.push_back(lagToken(in, b, e));
  }
  if (static_cast<int>(k.lags.size()) != length)
    in.fail(std::to_string(k.lags.size()) + " lags for the " + std::to_string(length) + " frames " +
            std::to_string(k.first) + " to " + std::to_string(last));
  return k;
}

/// The header ("numContour numFrame", or the ranged form's tag before them) and one line per
/// contour; the header's counts are checked against the lines present.
void readPitchFile(const std::string& name, harmexResult* r) {
  lineReader in(name);
  if (!in.next()) failOn(name, "empty: no header line");
  tokenCursor tokens(in.line());
  const char *b, *e;
  std::vector<int> counts;
  bool ranged = false;
  for (int k = 0; tokens.next(&b, &e); ++k) {
    if (k == 0 && std::string(b, e) == kRangesHeaderTag) {
      ranged = true;
      continue;
    }
    if (counts.size() == 2) in.fail("header needs two counts");
    if (*b == '-') in.fail("negative count " + quoted(b, e) + " in the header");
    counts.push_back(countToken(in, b, e, "header counts"));
  }
  if (counts.size() != 2) in.fail("header needs two counts");
  const int numContour = counts[0];
  r->numFrame = counts[1];
  for (int i = 0; i < numContour; ++i) {
    if (!in.next())
      in.failAtEnd("cut short: " + std::to_string(i) + " of the header's " +
                   std::to_string(numContour) + " contour lines");
    r->contours.push_back(ranged ? rangedContour(in, r->numFrame) : denseContour(in, r->numFrame));
  }
  in.requireNoMoreLines(
      ("more contour lines than the header's " + std::to_string(numContour)).c_str());
}

/// One line of exactly nChan mask values into out.
void readMaskLine(lineReader& in, int nChan, float* out) {
  if (!in.next()) in.failAtEnd("cut short: fewer mask lines than voiced frames");
  tokenCursor tokens(in.line());
  const char *b, *e;
  int count = 0;
  while (tokens.next(&b, &e)) {
    float v = 0.0f;
    if (!parseFloat(b, e, &v)) in.fail(quoted(b, e) + " is not a number");
    if (count < nChan) out[count] = v;
    ++count;
  }
  if (count != nChan)
    in.fail(std::to_string(count) + " mask values, expected " + std::to_string(nChan));
}

/// Each contour's masks over its range, allocated contour by contour as its lines are read,
/// so that memory follows the files.
void readMaskFile(const std::string& name, harmexResult* r) {
  lineReader in(name);
  for (resultContour& k : r->contours) {
    k.masks.assign(k.lags.size() * r->nChan, 0.0f);
    for (size_t j = 0; j < k.lags.size(); ++j)
      if (k.lags[j] > 0) readMaskLine(in, r->nChan, &k.masks[j * r->nChan]);
  }
  in.requireNoMoreLines("more mask lines than voiced frames in the pitch file");
}

/// Writes "0 " count times.
void writeUnvoiced(std::FILE* f, long count) {
  static const std::string zeros = [] {
    std::string z;
    for (int i = 0; i < 4096; ++i) z += "0 ";
    return z;
  }();
  for (; count > 0; count -= 4096)
    std::fwrite(zeros.data(), 1, 2 * static_cast<size_t>(std::min(count, 4096L)), f);
}

/// The frames [*first, *end) from the first to the last voiced frame of k; empty when none is.
void voicedSpan(const resultContour& k, int* first, int* end) {
  const auto voiced = [](int l) { return l > 0; };
  const auto b = std::find_if(k.lags.begin(), k.lags.end(), voiced);
  const auto e = std::find_if(k.lags.rbegin(), k.lags.rend(), voiced).base();
  *first = k.first + static_cast<int>(b - k.lags.begin());
  *end = b < e ? k.first + static_cast<int>(e - k.lags.begin()) : *first;
}

void writeLags(std::FILE* f, const resultContour& k, int first, int end) {
  std::string text;
  for (int j = first; j < end; ++j) {
    text += std::to_string(k.lags[j - k.first]);
    text += ' ';
  }
  std::fwrite(text.data(), 1, text.size(), f);
}

}  // namespace

std::string pitchFileName(const std::string& base, int nChan) {
  return outputName(base.c_str(), nChan, ".pitch.dat");
}

std::string maskFileName(const std::string& base, int nChan) {
  return outputName(base.c_str(), nChan, ".mask.dat");
}

int detectChannelCount(const std::string& base) {
  const bool has128 = pathExists(pitchFileName(base, 128));
  const bool has64 = pathExists(pitchFileName(base, 64));
  if (has128 && has64)
    failOn(base, "results for 64 and 128 channels exist; choose one with --channels");
  if (!has128 && !has64)
    failOn(base,
           "no result files (" + pitchFileName(base, 128) + " or " + pitchFileName(base, 64) + ")");
  return has128 ? 128 : 64;
}

void writePitchFile(std::FILE* f, const harmexResult& result, pitchFileForm form) {
  const bool ranged = form == pitchFileForm::ranges;
  std::fprintf(f, "%s%d %d\n", ranged ? "ranges " : "", result.numContour(), result.numFrame);
  for (const resultContour& k : result.contours) {
    int first = 0, end = 0;
    voicedSpan(k, &first, &end);
    if (ranged) {
      if (end > first) std::fprintf(f, "%d %d ", first, end - 1);
      writeLags(f, k, first, end);
    } else if (end > first) {
      writeUnvoiced(f, first);
      writeLags(f, k, first, end);
      writeUnvoiced(f, static_cast<long>(result.numFrame) - end);
    } else {
      writeUnvoiced(f, result.numFrame);
    }
    std::fputc('\n', f);
  }
}

void writeMaskLines(std::FILE* f, const harmexResult& result) {
  for (const resultContour& k : result.contours)
    for (size_t j = 0; j < k.lags.size(); ++j)
      if (k.lags[j] > 0)
        writeFixedLine(f, &k.masks[j * result.nChan], result.nChan, kMaskDecimals, kMaskWidth);
}

harmexResult readHarmexResult(const std::string& base, int nChan) {
  harmexResult r;
  r.nChan = nChan;
  verifyResultSet(resultSetRecordName(base, nChan),
                  {pitchFileName(base, nChan), maskFileName(base, nChan)});
  readPitchFile(pitchFileName(base, nChan), &r);
  readMaskFile(maskFileName(base, nChan), &r);
  return r;
}
