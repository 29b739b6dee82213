#include "io/result_files.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "io/file_util.h"
#include "io/output_file.h"
#include "io/result_set.h"

namespace {

std::ifstream openOrFail(const std::string& name) {
  std::ifstream in(name);
  if (!in) failOn(name, std::string("cannot open result file: ") + std::strerror(errno));
  return in;
}

/// The whole token must be a decimal integer from 0 to INT_MAX.
bool parseCount(const std::string& token, int* value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || token.empty() || *end != '\0' || v < 0 || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

bool parseFloat(const std::string& token, float* value) {
  char* end = nullptr;
  *value = std::strtof(token.c_str(), &end);
  return !token.empty() && *end == '\0' && std::isfinite(*value);
}

std::string where(long line) { return "line " + std::to_string(line) + ": "; }

/// The values of one line of the pitch file, each a count from 0 to INT_MAX; at most `most`
/// of them (a longer line is refused before it is stored, so memory follows the file).
std::vector<int> countsOfLine(const std::string& line, const std::string& name, long lineNo,
                              int most, const char* what) {
  std::istringstream values(line);
  std::vector<int> counts;
  std::string token;
  while (values >> token) {
    int v = 0;
    if (!parseCount(token, &v))
      failOn(name, where(lineNo) + "\"" + token + "\" is not a whole number from 0 to " +
                       std::to_string(INT_MAX) + " (" + what + ")");
    if (static_cast<int>(counts.size()) == most)
      failOn(name, where(lineNo) + "more than " + std::to_string(most) + " " + what);
    counts.push_back(v);
  }
  return counts;
}

/// The header "numContour numFrame", then one line of numFrame lags per contour; the header's
/// counts are checked against the lines present.
void readPitchFile(const std::string& name, harmexResult* r) {
  std::ifstream in = openOrFail(name);
  std::string line;
  long lineNo = 1;
  if (!std::getline(in, line)) failOn(name, "empty: no header line");
  const std::vector<int> header = countsOfLine(line, name, lineNo, 2, "header counts");
  if (header.size() != 2) failOn(name, where(lineNo) + "header needs two counts");
  const int numContour = header[0];
  r->numFrame = header[1];
  for (int i = 0; i < numContour; ++i) {
    if (!std::getline(in, line))
      failOn(name, "ends after " + std::to_string(i) + " of the header's " +
                       std::to_string(numContour) + " contour lines");
    ++lineNo;
    r->pitch.push_back(countsOfLine(line, name, lineNo, r->numFrame, "lags"));
    if (static_cast<int>(r->pitch.back().size()) != r->numFrame)
      failOn(name, where(lineNo) + std::to_string(r->pitch.back().size()) + " lags, expected " +
                       std::to_string(r->numFrame));
  }
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      failOn(name,
             where(lineNo) + "more contour lines than the header's " + std::to_string(numContour));
  }
}

/// One line of exactly nChan mask values into out.
void readMaskLine(std::istream& in, const std::string& name, int nChan, long* lineNo, float* out) {
  std::string line;
  if (!std::getline(in, line))
    failOn(name, where(*lineNo + 1) + "missing: fewer mask lines than voiced frames");
  ++*lineNo;
  std::istringstream values(line);
  std::string token;
  int count = 0;
  while (values >> token) {
    float v = 0.0f;
    if (!parseFloat(token, &v)) failOn(name, where(*lineNo) + "\"" + token + "\" is not a number");
    if (count < nChan) out[count] = v;
    ++count;
  }
  if (count != nChan)
    failOn(name, where(*lineNo) + std::to_string(count) + " mask values, expected " +
                     std::to_string(nChan));
}

void readMaskFile(const std::string& name, harmexResult* r) {
  std::ifstream in = openOrFail(name);
  long lineNo = 0;
  // One contour's masks at a time: a header may claim any frame count for no contour at all,
  // so nothing is allocated for frames that no contour line has shown to exist.
  r->masks.resize(r->numContour());
  for (std::vector<float>& m : r->masks)
    m.assign(static_cast<size_t>(r->numFrame) * r->nChan, 0.0f);
  for (int i = 0; i < r->numContour(); ++i)
    for (int j = 0; j < r->numFrame; ++j)
      if (r->pitch[i][j] > 0)
        readMaskLine(in, name, r->nChan, &lineNo, &r->masks[i][static_cast<size_t>(j) * r->nChan]);
  std::string line;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      failOn(name, where(lineNo) + "more mask lines than voiced frames in the pitch file");
  }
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

harmexResult readHarmexResult(const std::string& base, int nChan) {
  harmexResult r;
  r.nChan = nChan;
  verifyResultSet(resultSetRecordName(base, nChan),
                  {pitchFileName(base, nChan), maskFileName(base, nChan)});
  readPitchFile(pitchFileName(base, nChan), &r);
  readMaskFile(maskFileName(base, nChan), &r);
  return r;
}
