// The text readers of the signal and the ideal pitch track, on arbitrary bytes.
#include <vector>

#include "fuzz_input.h"
#include "io/file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const hxfuzz::memoryFile file(data, size);
  hxfuzz::refusedOrChecked([&] {
    const std::vector<float> values = readTextFloats(file.path());
    hxfuzz::requireFinite(values.data(), values.size(), "a text value is not finite");
  });
  hxfuzz::refusedOrChecked([&] {
    int n = -1;
    int* track = readSignalAscii(file.path(), &n);
    if (n < 0 || track[n] != 0) hxfuzz::fail("the pitch track does not end with its 0");
    delete[] track;
  });
  return 0;
}
