// The programs' signal input on arbitrary bytes, as a regular file or through a pipe:
// content sniffing, the text reader, libsndfile's decoders, channel mixing, rate conversion,
// the range check and the RMS normalisation. The first byte chooses the way in.
#include <memory>

#include "fuzz_input.h"
#include "io/signal_input.h"

namespace {

/// The largest sample magnitude readSignal passes without normalisation.
constexpr float kMaxSampleMagnitude = 1e15f;

void readAndCheck(const char* path, int sampFreq, bool normalise) {
  int n = -1;
  std::unique_ptr<float[]> samples(readSignal(path, sampFreq, normalise, &n));
  if (n < 0) hxfuzz::fail("negative sample count");
  hxfuzz::requireFinite(samples.get(), static_cast<size_t>(n), "a sample is not finite");
  if (!normalise)
    for (int i = 0; i < n; ++i)
      if (std::fabs(samples[i]) > kMaxSampleMagnitude) hxfuzz::fail("a sample is out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  const bool normalise = (how & 1) != 0;
  const int sampFreq = (how & 2) != 0 ? 20000 : 16000;
  const bool throughPipe = (how & 4) != 0;
  // Pipes hold 64 KiB before a writer blocks; the fuzzer's inputs are smaller.
  if (throughPipe && size - 1 > 65536) return 0;
  hxfuzz::refusedOrChecked([&] {
    if (throughPipe) {
      const hxfuzz::pipeFile file(data + 1, size - 1);
      readAndCheck(file.path(), sampFreq, normalise);
    } else {
      const hxfuzz::memoryFile file(data + 1, size - 1);
      readAndCheck(file.path(), sampFreq, normalise);
    }
  });
  return 0;
}
