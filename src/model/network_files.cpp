/*
 * Maps network records to and from flat float sequences, one block per network. A single visit
 * function per network kind fixes the field order; appendTo uses it to collect values for writing,
 * and takeFrom uses it to hand them back when reading, so both directions follow the same layout.
 * The read functions load and check the whole file before they touch a record, so a refused file
 * leaves the caller's networks as they were. The block sizes passed to that check must agree with
 * the number of fields visited.
 */
#include "model/network_files.h"

#include "io/float_file.h"

namespace {

// Each block's fields in file order, visited by one function for reading and writing alike.

template <class Net, class Visit>
void visitSingleUnitBlock(Net& net, Visit&& visit) {
  // The hidden index runs fastest: all weights of input 0 come first, then those of input 1.
  // Swapping the loops would keep the file size and so pass the size check with the weights mixed
  // up.
  for (int i = 0; i < kSingleUnitInputs; ++i)
    for (int h = 0; h < kSingleUnitHidden; ++h) visit(net.inWeight[i][h]);
  for (int h = 0; h < kSingleUnitHidden; ++h) visit(net.hidBias[h]);
  for (int h = 0; h < kSingleUnitHidden; ++h) visit(net.outWeight[h]);
  visit(net.outBias);
}

// nIn depends on the channel count, so records may have room for more inputs; those from nIn on
// are neither written nor changed by reading.
template <class Net, class Visit>
void visitMultiUnitBlock(Net& net, int nIn, Visit&& visit) {
  for (int i = 0; i < nIn; ++i)
    for (int h = 0; h < kMultiUnitHidden; ++h) visit(net.inWeight[i][h]);
  for (int h = 0; h < kMultiUnitHidden; ++h) visit(net.hidBias[h]);
  for (int h = 0; h < kMultiUnitHidden; ++h) visit(net.outWeight[h]);
  visit(net.outBias);
}

template <class Net, class Visit>
void visitTwoCandidateBlock(Net& net, Visit&& visit) {
  for (int i = 0; i < kTwoCandidateUsedInputs; ++i)
    for (int h = 0; h < kTwoCandidateHidden; ++h) visit(net.inWeight[i][h]);
  for (int h = 0; h < kTwoCandidateHidden; ++h) visit(net.hidBias[h]);
  for (int h = 0; h < kTwoCandidateHidden; ++h) visit(net.outWeight[h]);
  visit(net.outBias);
}

/// Collects the values a visit passes.
struct appendTo {
  // A reference, so the temporary made for each block keeps appending to the same vector.
  std::vector<float>& values;
  void operator()(float v) const { values.push_back(v); }
};

/// Hands out the values of a file one after the other.
class takeFrom {
 public:
  explicit takeFrom(const std::vector<float>& values) : values_(values) {}
  // No bounds check here: the exact size demanded of readFloatFile guarantees one value per
  // visited field.
  void operator()(float& field) { field = values_[next_++]; }

 private:
  // Not a copy: the vector must outlive this object.
  const std::vector<float>& values_;
  size_t next_ = 0;
};

/// The programs' network files: one that cannot be opened gets their console line.
floatFileCheck networkFileCheck() {
  floatFileCheck check;
  check.programInput = true;
  return check;
}

}  // namespace

int multiUnitBlockFloats(int nChan) {
  // Has to match visitMultiUnitBlock: with two hidden units, 85 inputs make 2 * 85 + 2 * 2 + 1 =
  // 175 floats.
  return kMultiUnitHidden * multiUnitInputCount(nChan) + 2 * kMultiUnitHidden + 1;
}

networkFileNames networkFilesFor(int nChan) {
  // The names are string literals, so the returned pointers stay valid for the whole run.
  if (nChan == 64) return {"net.SU.64.dat", "net.MU.64.dat", "net.twoCF.64.dat"};
  return {"su.dat", "mu.8.2.dat", "maskToPitch.simple.dat"};
}

std::vector<float> singleUnitFileValues(const singleUnitNet* nets, int nChan) {
  std::vector<float> values;
  for (int c = 0; c < nChan; ++c) visitSingleUnitBlock(nets[c], appendTo{values});
  return values;
}

std::vector<float> multiUnitFileValues(const multiUnitNet* nets, int nChan) {
  std::vector<float> values;
  const int nIn = multiUnitInputCount(nChan);
  for (int c = 0; c < nChan; ++c) visitMultiUnitBlock(nets[c], nIn, appendTo{values});
  return values;
}

std::vector<float> twoCandidateFileValues(const twoCandidateNet* nets) {
  std::vector<float> values;
  // Blocks start at nets[1], so the array needs at least kTwoCandidateBlocks + 1 = 4 records.
  for (int k = 1; k <= kTwoCandidateBlocks; ++k) visitTwoCandidateBlock(nets[k], appendTo{values});
  return values;
}

void readSingleUnitFile(const std::string& path, int nChan, singleUnitNet* nets) {
  const std::vector<float> values =
      readFloatFile(path, static_cast<long>(nChan) * kSingleUnitBlockFloats, networkFileCheck());
  takeFrom next(values);
  // next is passed as an lvalue and therefore by reference, which carries its position from block
  // to block; a copy would start every channel at the first value again.
  for (int c = 0; c < nChan; ++c) visitSingleUnitBlock(nets[c], next);
}

void readMultiUnitFile(const std::string& path, int nChan, multiUnitNet* nets) {
  const std::vector<float> values = readFloatFile(
      path, static_cast<long>(nChan) * multiUnitBlockFloats(nChan), networkFileCheck());
  const int nIn = multiUnitInputCount(nChan);
  takeFrom next(values);
  for (int c = 0; c < nChan; ++c) visitMultiUnitBlock(nets[c], nIn, next);
}

void readTwoCandidateFile(const std::string& path, twoCandidateNet* nets) {
  const std::vector<float> values = readFloatFile(
      path, static_cast<long>(kTwoCandidateBlocks) * kTwoCandidateBlockFloats, networkFileCheck());
  takeFrom next(values);
  for (int k = 1; k <= kTwoCandidateBlocks; ++k) visitTwoCandidateBlock(nets[k], next);
}

void writeSingleUnitFile(const std::string& path, const singleUnitNet* nets, int nChan) {
  writeFloatFile(path, singleUnitFileValues(nets, nChan));
}

void writeMultiUnitFile(const std::string& path, const multiUnitNet* nets, int nChan) {
  writeFloatFile(path, multiUnitFileValues(nets, nChan));
}

void writeTwoCandidateFile(const std::string& path, const twoCandidateNet* nets) {
  writeFloatFile(path, twoCandidateFileValues(nets));
}
