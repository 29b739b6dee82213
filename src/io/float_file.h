// Files of bare little-endian IEEE float32 values, without header, count or separators: the
// network files and the track weights. One decoder and encoder of the byte order, one checked
// reader and one writer.
#ifndef HARMEX_IO_FLOAT_FILE_H
#define HARMEX_IO_FLOAT_FILE_H

#include <limits>
#include <string>
#include <vector>

/// Bytes of one stored value.
constexpr int kFloatFileValueBytes = 4;

/// The float whose four little-endian IEEE bytes start at b, whatever the host's byte order.
float littleEndianFloat(const unsigned char* b);
/// Appends the four little-endian IEEE bytes of v.
void appendLittleEndianFloat(float v, std::vector<unsigned char>& out);

/// What a reader accepts and how its refusals read.
struct floatFileCheck {
  /// Put before each problem: "track weights" gives "<file>: track weights: <problem>";
  /// empty: "<file>: <problem>".
  std::string kind;
  /// The file is one of the programs' own inputs: a failure to open it also carries the console
  /// line "Can not open input file <file>." (common/error.h, cannotOpenInput).
  bool programInput = false;
  /// Values of a larger magnitude are refused as non-finite ones are.
  float maxMagnitude = std::numeric_limits<float>::infinity();
};

/// Reads exactly `expected` values from path. The file is opened first and then checked on the
/// open descriptor (no check of a name that could be replaced before the open): it must be a
/// regular file (a device or FIFO could be endless) of exactly expected * 4 bytes; at most one
/// byte more is read, in case it grows meanwhile. Every value must be finite and of magnitude
/// at most check.maxMagnitude. Refusals are harmexError naming the file and the problem: the
/// size expected and found (in floats, or in bytes when not whole floats), and for a bad value
/// its 1-based position and byte offset.
std::vector<float> readFloatFile(const std::string& path, long expected,
                                 const floatFileCheck& check = floatFileCheck());

/// Reads every value of a file of any number of whole floats, with the checks above but the
/// size's.
std::vector<float> readFloatFile(const std::string& path,
                                 const floatFileCheck& check = floatFileCheck());

/// Writes values as consecutive little-endian floats; a file that cannot be created or written
/// is a harmexError naming it.
void writeFloatFile(const std::string& path, const std::vector<float>& values);

#endif
