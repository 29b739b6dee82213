/*
 * Supplies repeatable random numbers and reads and writes the corpus's lag, mask, signal and table
 * files. The refusals here go through fail(), which throws, so a caller gets no partial result.
 * Each draw of a randomStream advances its one state word, so the order and number of calls decide
 * all later values.
 */
#include "corpus_data.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "io/float_file.h"

std::uint64_t randomStream::next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, the precision of a double, so the largest result is (2^53 - 1) / 2^53 and
// 1 is never reached.
double randomStream::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

int randomStream::range(int lo, int hi) {
  // range(3, 5) adds next() % 3, that is 0, 1 or 2, to 3. hi must not be below lo: hi == lo - 1
  // would divide by zero.
  return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
}

double randomStream::gaussian() {
  const double u1 = 1.0 - uniform();  // in (0, 1]
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
}

std::uint64_t seedFor(std::uint64_t base, const std::string& key) {
  std::uint64_t h = 1469598103934665603ull ^ base;  // FNV-1a over the key
  // Bytes are taken unsigned, so the seed does not depend on whether plain char is signed.
  for (unsigned char ch : key) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

void fail(const std::string& message) { throw harmexError(message); }

std::vector<float> readRawFloats(const std::string& path) { return readFloatFile(path); }

void writeRawFloats(const std::string& path, const std::vector<float>& x) {
  writeFloatFile(path, x);
}

void writeTextSignal(const std::string& path, const std::vector<float>& x) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail(path + ": cannot create");
  for (float v : x) std::fprintf(f, "%.9g\n", static_cast<double>(v));
  if (std::fclose(f) != 0) fail(path + ": write error");
}

std::vector<int> readLags(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot open");
  std::vector<int> lags;
  int v;
  while (in >> v) lags.push_back(v);
  // A word such as "x" also stops the loop, but before the end of the file, which tells it from a
  // normal finish.
  if (!in.eof()) fail(path + ": not a list of integer lags");
  return lags;
}

void writeLags(const std::string& path, const std::vector<int>& lags) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail(path + ": cannot create");
  for (int v : lags) std::fprintf(f, "%d\n", v);
  if (std::fclose(f) != 0) fail(path + ": write error");
}

idealMask readIdealMask(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot open");
  idealMask m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The first non-empty row sets the channel count that later rows must match; a file without
    // rows gives a 0 by 0 mask.
    if (m.nChan == 0) m.nChan = static_cast<int>(line.size());
    if (static_cast<int>(line.size()) != m.nChan) fail(path + ": rows of unequal length");
    for (char ch : line) m.unit.push_back(ch == '1' ? 1 : 0);
    ++m.numFrame;
  }
  return m;
}

void writeIdealMask(const std::string& path, const idealMask& m) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail(path + ": cannot create");
  for (int j = 0; j < m.numFrame; ++j) {
    for (int c = 0; c < m.nChan; ++c) std::fputc(m.at(j, c) ? '1' : '0', f);
    std::fputc('\n', f);
  }
  if (std::fclose(f) != 0) fail(path + ": write error");
}

std::vector<std::vector<std::string>> readTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot open");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string w;
    while (fields >> w) row.push_back(w);
    // A line of white space alone yields no fields and is dropped, so row[0] exists in each row
    // returned; the number of further fields is not checked.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> splitCommaList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) items.push_back(item);
  return items;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool isRecordedSpeaker(const std::string& speaker) { return speaker.rfind("fda-", 0) == 0; }
