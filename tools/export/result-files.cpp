/*
 * Loads the pitch and mask tables of one result set into a harmexResult, refusing through
 * failExport text that does not fit. The pitch file must be read first: its header fixes the
 * numbers of contours and frames, and its lags decide which mask lines have to follow. Both files
 * are split into tokens, each of which must parse as a whole. The checks rely on failExport not
 * returning, since the code after them uses the values without testing again.
 */
#include "result-files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "export-error.h"
#include "io/output-file.h"

namespace {

bool fileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

std::ifstream openOrFail(const std::string& name) {
  std::ifstream in(name);
  if (!in) failExport(name, std::string("cannot open result file: ") + std::strerror(errno));
  return in;
}

/// The whole token must be a decimal integer.
bool parseInt(const std::string& token, long* value) {
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise refuse a good number.
  errno = 0;
  *value = std::strtol(token.c_str(), &end, 10);
  return errno == 0 && !token.empty() && *end == '\0';
}

bool parseFloat(const std::string& token, float* value) {
  char* end = nullptr;
  *value = std::strtof(token.c_str(), &end);
  // No errno test is needed: strtof turns an overflow into infinity, which isfinite refuses along
  // with a literal nan.
  return !token.empty() && *end == '\0' && std::isfinite(*value);
}

std::string where(long line) { return "line " + std::to_string(line) + ": "; }

/// Reads the next integer of the pitch file; a missing or malformed value ends the process.
long nextInt(std::istream& in, const std::string& name, const char* what) {
  std::string token;
  if (!(in >> token)) failExport(name, std::string("ends before ") + what);
  long v = 0;
  if (!parseInt(token, &v)) failExport(name, "\"" + token + "\" is not an integer (" + what + ")");
  return v;
}

void readPitchFile(const std::string& name, harmexResult* r) {
  std::ifstream in = openOrFail(name);
  const long numContour = nextInt(in, name, "the contour count");
  const long numFrame = nextInt(in, name, "the frame count");
  if (numContour < 0 || numFrame < 0) failExport(name, "negative count in the header");
  r->numFrame = static_cast<int>(numFrame);
  r->pitch.assign(numContour, std::vector<int>(numFrame, 0));
  for (long i = 0; i < numContour; ++i) {
    for (long j = 0; j < numFrame; ++j) {
      const std::string what =
          "the lag of contour " + std::to_string(i) + " at frame " + std::to_string(j);
      const long lag = nextInt(in, name, what.c_str());
      if (lag < 0) failExport(name, "negative lag " + std::to_string(lag) + " (" + what + ")");
      r->pitch[i][j] = static_cast<int>(lag);
    }
  }
  std::string extra;
  // Trailing white space is accepted, because extraction skips it and then fails at the end of the
  // file.
  if (in >> extra) failExport(name, "more lags than the header's counts");
}

/// One line of exactly nChan mask values into out.
void readMaskLine(std::istream& in, const std::string& name, int nChan, long* lineNo, float* out) {
  std::string line;
  if (!std::getline(in, line))
    failExport(name, where(*lineNo + 1) + "missing: fewer mask lines than voiced frames");
  ++*lineNo;
  std::istringstream values(line);
  std::string token;
  int count = 0;
  while (values >> token) {
    float v = 0.0f;
    if (!parseFloat(token, &v))
      failExport(name, where(*lineNo) + "\"" + token + "\" is not a number");
    // Surplus values are counted but not stored, which keeps writes inside the frame's nChan slots
    // and lets the message give the real number.
    if (count < nChan) out[count] = v;
    ++count;
  }
  if (count != nChan)
    failExport(name, where(*lineNo) + std::to_string(count) + " mask values, expected " +
                         std::to_string(nChan));
}

void readMaskFile(const std::string& name, harmexResult* r) {
  std::ifstream in = openOrFail(name);
  long lineNo = 0;
  // Every frame gets nChan slots, zero at first; unvoiced frames have no line in the file and keep
  // their zeros.
  r->masks.assign(r->numContour(), std::vector<float>(static_cast<size_t>(r->numFrame) * r->nChan));
  // Lines come contour by contour, frames ascending. With lags 0, 80, 82 for contour 0 and 64
  // channels, the first line fills masks[0][64..127] and the second masks[0][128..191].
  for (int i = 0; i < r->numContour(); ++i)
    for (int j = 0; j < r->numFrame; ++j)
      if (r->pitch[i][j] > 0)
        readMaskLine(in, name, r->nChan, &lineNo, &r->masks[i][static_cast<size_t>(j) * r->nChan]);
  std::string line;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      failExport(name, where(lineNo) + "more mask lines than voiced frames in the pitch file");
  }
}

}  // namespace

std::string pitchFileName(const std::string& base, int nChan) {
  return outputName(base.c_str(), nChan, ".pitch.dat");
}

std::string maskFileName(const std::string& base, int nChan) {
  return outputName(base.c_str(), nChan, ".mask.dat");
}

// Looks only at the pitch files; a missing mask file is refused later, when readMaskFile opens it.
int detectChannelCount(const std::string& base) {
  const bool has128 = fileExists(pitchFileName(base, 128));
  const bool has64 = fileExists(pitchFileName(base, 64));
  if (has128 && has64)
    failExport(base, "results for 64 and 128 channels exist; choose one with --channels");
  if (!has128 && !has64)
    failExport(base, "no result files (" + pitchFileName(base, 128) + " or " +
                         pitchFileName(base, 64) + ")");
  return has128 ? 128 : 64;
}

harmexResult readHarmexResult(const std::string& base, int nChan) {
  harmexResult r;
  r.nChan = nChan;
  readPitchFile(pitchFileName(base, nChan), &r);
  readMaskFile(maskFileName(base, nChan), &r);
  return r;
}
