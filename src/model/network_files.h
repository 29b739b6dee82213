// The three network files: their names, their layouts, and their reading and writing, for the
// programs, the trainer and the tests alike. Each file is a bare sequence of little-endian
// float32 values (io/float_file.h) in blocks of fixed size: the single-unit file one block per
// channel (input weights input by input, hidden biases, output weights, output bias), the
// multi-unit file one block per channel (an (input, hidden 0), (input, hidden 1) pair per
// input, then as before) and the two-candidate file three blocks, for lag-ratio classes 1 to 3
// (the weights of inputs 0 and 1, then as before). In every block the hidden biases come before
// the output weights, unlike the records: values are mapped field by field.
#ifndef HARMEX_MODEL_NETWORK_FILES_H
#define HARMEX_MODEL_NETWORK_FILES_H

#include <string>
#include <vector>

#include "model/networks.h"

/// Floats per channel block of the single-unit file and per block of the two-candidate file
/// (three blocks, for lag-ratio classes 1 to 3).
constexpr int kSingleUnitBlockFloats =
    kSingleUnitInputs * kSingleUnitHidden + 2 * kSingleUnitHidden + 1;
constexpr int kTwoCandidateBlockFloats =
    kTwoCandidateUsedInputs * kTwoCandidateHidden + 2 * kTwoCandidateHidden + 1;
constexpr int kTwoCandidateBlocks = 3;
/// Floats per channel block of the multi-unit file: the input pairs, 2 hidden biases,
/// 2 output weights and the output bias.
int multiUnitBlockFloats(int nChan);

/// Network file names per channel count, relative to a network directory.
struct networkFileNames {
  const char* singleUnit;
  const char* multiUnit;
  const char* twoCandidate;
};

/// The names for 64 channels ("net.SU.64.dat", ...) or for any other count (128: "su.dat", ...).
networkFileNames networkFilesFor(int nChan);

/// The values of each file in file order: nets[0 .. nChan - 1] for the per-channel files,
/// nets[1 .. 3] for the two-candidate file (nets[0] is not part of it).
std::vector<float> singleUnitFileValues(const singleUnitNet* nets, int nChan);
std::vector<float> multiUnitFileValues(const multiUnitNet* nets, int nChan);
std::vector<float> twoCandidateFileValues(const twoCandidateNet* nets);

/// Reads a file of exactly its layout's size into the same records (fields outside the layout
/// keep their values). Refusals are harmexError naming the file (readFloatFile): one that cannot
/// be opened with the programs' console line, a wrong size, a weight that is not finite.
void readSingleUnitFile(const std::string& path, int nChan, singleUnitNet* nets);
void readMultiUnitFile(const std::string& path, int nChan, multiUnitNet* nets);
void readTwoCandidateFile(const std::string& path, twoCandidateNet* nets);

/// Writes the files; harmexError naming a file that cannot be written.
void writeSingleUnitFile(const std::string& path, const singleUnitNet* nets, int nChan);
void writeMultiUnitFile(const std::string& path, const multiUnitNet* nets, int nChan);
void writeTwoCandidateFile(const std::string& path, const twoCandidateNet* nets);

#endif
