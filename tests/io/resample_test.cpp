// Rate conversion of whole signals: the streamed conversion gives what libsoxr's single call on
// the whole signal gives, and it needs no memory of the order of the signal beyond its result,
// so that a long or strongly upsampled input either fits or fails with std::bad_alloc.
#include <gtest/gtest.h>
#include <soxr.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "common/error.h"
#include "io/audio_input.h"

#if defined(__SANITIZE_ADDRESS__)
#define HX_ADDRESS_SPACE_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define HX_ADDRESS_SPACE_RESERVED 1
#endif
#endif

namespace {

/// libsoxr's one call on the whole signal, with the recipe the reader uses.
std::vector<float> oneCallResample(const std::vector<float>& in, int inRate, int outRate) {
  const size_t outLen =
      static_cast<size_t>(std::llround(static_cast<double>(in.size()) * outRate / inRate));
  std::vector<float> out(outLen);
  if (in.empty() || outLen == 0) return out;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t done = 0;
  const soxr_error_t err = soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr,
                                        out.data(), outLen, &done, &io, &quality, nullptr);
  EXPECT_EQ(err, nullptr);
  out.resize(done);
  return out;
}

/// A chirp with noise-like sidebands: every sample differs, so a shifted or repeated block shows.
std::vector<float> chirp(size_t n, int rate) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[i] = static_cast<float>(8000.0 * std::sin(2 * M_PI * (100.0 + 40.0 * t) * t) +
                              500.0 * std::sin(static_cast<double>(i * i % 9973)));
  }
  return x;
}

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

/// The process's mapped address space in bytes (VmSize).
size_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

enum childOutcome { kSame = 0, kDifferent = 1, kOutOfMemory = 2, kRefused = 3 };

/// Runs body in a child process whose address space may grow by at most budget bytes beyond
/// what it maps when it starts; returns body's outcome, or 128 + the signal that ended it.
template <typename Body>
int outcomeWithinBudget(size_t budget, Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit = {mappedBytes() + budget, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    int outcome = kRefused;
    try {
      outcome = body();
    } catch (const std::bad_alloc&) {
      outcome = kOutOfMemory;
    } catch (const harmexError&) {
      outcome = kRefused;
    }
    _exit(outcome);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Lengths around the block size and the flush of the tail, rates up, down and odd: sample for
// sample the result of the single call.
TEST(Resample, StreamedConversionEqualsTheSingleCall) {
  struct rateCase {
    int inRate;
    int outRate;
  };
  const rateCase rates[] = {{8000, 16000},  {44100, 16000}, {48000, 20000},
                            {16001, 16000}, {1000, 16000},  {3, 16000}};
  const size_t lengths[] = {1, 17, 4096, 32768, 32769, 65536, 200003};
  for (const rateCase& r : rates)
    for (size_t n : lengths) {
      SCOPED_TRACE(std::to_string(n) + " samples, " + std::to_string(r.inRate) + " to " +
                   std::to_string(r.outRate) + " Hz");
      if (static_cast<double>(n) * r.outRate / r.inRate > 1e6) continue;
      const std::vector<float> x = chirp(n, r.inRate);
      EXPECT_TRUE(sameSamples(resampleAudio("s", x, r.inRate, r.outRate),
                              oneCallResample(x, r.inRate, r.outRate)));
    }
}

// The conversion fits in its result and a few megabytes (the single call on these signals needs
// about 1 to 1.5 times the result once more, and fails inside libsoxr); a result that cannot
// be had at all is a std::bad_alloc.
TEST(Resample, NeedsNoMemoryOfTheSignalsOrderBeyondItsResult) {
#ifdef HX_ADDRESS_SPACE_RESERVED
  GTEST_SKIP() << "the sanitizer reserves the address space this test limits";
#endif
  constexpr size_t kMiB = size_t{1} << 20;
  struct budgetCase {
    const char* name;
    int inRate;
    size_t inSamples;
    double budgetPerResultByte;  ///< address space allowed to grow, per byte of the result
    size_t extraBytes;
    int expected;
  };
  const int outRate = 16000;
  const budgetCase cases[] = {
      {"8 kHz, 17 min", 8000, size_t{8} << 20, 1.0, 16 * kMiB, kSame},
      {"100 Hz, 17 min", 100, 100000, 1.0, 16 * kMiB, kSame},
      {"8 kHz, half the result", 8000, size_t{8} << 20, 0.5, 0, kOutOfMemory},
  };
  for (const budgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = chirp(c.inSamples, c.inRate);
    const std::vector<float> expected = oneCallResample(x, c.inRate, outRate);
    const size_t budget =
        static_cast<size_t>(c.budgetPerResultByte * expected.size() * sizeof(float)) + c.extraBytes;
    EXPECT_EQ(outcomeWithinBudget(budget,
                                  [&] {
                                    return sameSamples(resampleAudio("s", x, c.inRate, outRate),
                                                       expected)
                                               ? kSame
                                               : kDifferent;
                                  }),
              c.expected);
  }
}
