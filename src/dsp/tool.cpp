#include "dsp/tool.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "dsp/butterflies.h"

namespace {

/// The swaps that reorder 2^m points into bit-reversed index order, found once by the
/// 1-based counter scheme; applying them in any order gives the same permutation.
std::vector<std::pair<int, int>> bitReversalSwaps(int n) {
  std::vector<std::pair<int, int>> swaps;
  int j = 1;
  for (int i = 1; i < n; ++i) {
    if (i < j) swaps.emplace_back(i - 1, j - 1);
    int k = n / 2;
    while (k < j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
  return swaps;
}

/// The twiddle factors u_0 .. u_(half-1) of one stage, exactly as the single-precision
/// recursion u = u * w (u_0 = 1, w from double-precision cos/sin) produces them.
stageTwiddles makeStageTwiddles(int half, float sign) {
  const float wRe = static_cast<float>(std::cos(M_PI / half));
  const float wIm = static_cast<float>(std::sin(-static_cast<double>(sign) * M_PI / half));
  stageTwiddles t;
  t.re.resize(half);
  t.im.resize(half);
  float uRe = 1.0f;
  float uIm = 0.0f;
  for (int j = 0; j < half; ++j) {
    t.re[j] = uRe;
    t.im[j] = uIm;
    const float nextRe = uRe * wRe - uIm * wIm;
    uIm = uRe * wIm + uIm * wRe;
    uRe = nextRe;
  }
  return t;
}

/// What a 2^m-point transform of one direction needs besides its data.
struct fftPlan {
  std::vector<std::pair<int, int>> swaps;
  std::vector<stageTwiddles> stages;
};

/// Bits at each end of an index that the tiled reordering exchanges: tiles of 16 rows of 16
/// points, each row a cache line of floats.
constexpr int kTileBits = 4;
constexpr int kTile = 1 << kTileBits;

/// The lowest `bits` bits of v in reverse order.
int reversedBits(int v, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

/// out[k reversed] = in[k] for the 2^m points, m >= 2 kTileBits. Index k = (hi, mid, lo) with
/// kTileBits bits in hi and lo goes to (rev lo, rev mid, rev hi): for each mid the 16 rows of
/// hi, 16 contiguous points each, become the 16 rows of lo, so that every point read or written
/// shares its cache line with 15 others; the swaps of the plain reordering touch a new line for
/// nearly every point.
void reorderByTiles(const float* in, float* out, int m) {
  const int midBits = m - 2 * kTileBits;
  const int rowShift = m - kTileBits;
  int reversedLow[kTile];
  for (int v = 0; v < kTile; ++v) reversedLow[v] = reversedBits(v, kTileBits);
  float tile[kTile][kTile];
  for (int mid = 0; mid < (1 << midBits); ++mid) {
    const int reversedMid = reversedBits(mid, midBits) << kTileBits;
    for (int hi = 0; hi < kTile; ++hi) {
      const float* row = in + (hi << rowShift) + (mid << kTileBits);
      for (int lo = 0; lo < kTile; ++lo) tile[reversedLow[hi]][lo] = row[lo];
    }
    for (int lo = 0; lo < kTile; ++lo) {
      float* row = out + (reversedLow[lo] << rowShift) + reversedMid;
      for (int r = 0; r < kTile; ++r) row[r] = tile[r][lo];
    }
  }
}

/// Puts the 2^m points of x into bit-reversed index order, in place (scratch: 2^m floats).
void reorderBitReversed(float* x, int m, const fftPlan& plan, std::vector<float>& scratch) {
  if (m < 2 * kTileBits) {
    for (const auto& [i, j] : plan.swaps) std::swap(x[i], x[j]);
    return;
  }
  scratch.assign(x, x + (size_t{1} << m));
  reorderByTiles(scratch.data(), x, m);
}

/// The plan of a 2^m-point transform, made once per thread. The twiddle recursion is
/// evaluated exactly as in a stage-by-stage transform, so the cached values are the same.
const fftPlan& planFor(int m, float sign) {
  thread_local std::map<std::pair<int, float>, fftPlan> cache;
  auto found = cache.find({m, sign});
  if (found != cache.end()) return found->second;
  fftPlan plan;
  plan.swaps = bitReversalSwaps(1 << m);
  for (int l = 1; l <= m; ++l) plan.stages.push_back(makeStageTwiddles((1 << l) / 2, sign));
  return cache.emplace(std::make_pair(m, sign), std::move(plan)).first->second;
}

// Polynomials of the I0/I1 approximations, evaluated by Horner's rule in double precision.
double i0Small(double y) {
  return 1.0 + y * (3.5156229 +
                    y * (3.0899424 +
                         y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
}

double i0Large(double y) {
  return 0.39894228 +
         y * (0.01328592 +
              y * (0.00225319 +
                   y * (-0.00157565 +
                        y * (0.00916281 +
                             y * (-0.02057706 +
                                  y * (0.02635537 + y * (-0.01647633 + y * 0.00392377)))))));
}

double i1Small(double y) {
  return 0.5 + y * (0.87890594 +
                    y * (0.51498869 +
                         y * (0.15084934 + y * (0.02658733 + y * (0.00301532 + y * 0.00032411)))));
}

double i1Large(double y) {
  return 0.39894228 +
         y * (-0.03988024 +
              y * (-0.00362018 +
                   y * (0.00163801 +
                        y * (-0.01031555 +
                             y * (0.02282967 +
                                  y * (-0.02895312 + y * (0.01787654 + y * -0.00420059)))))));
}

/// e^|x| / sqrt(|x|), the scale of the large-argument forms.
double besselScale(float ax) {
  const double a = static_cast<double>(ax);
  return std::exp(a) / std::sqrt(a);
}

}  // namespace

void fft(float* re, float* im, int m, float sign) {
  const fftPlan& plan = planFor(m, sign);
  thread_local std::vector<float> scratch;
  reorderBitReversed(re, m, plan, scratch);
  reorderBitReversed(im, m, plan, scratch);
  butterflyStages(re, im, m, plan.stages.data());
}

float bessi0(float x) {
  const float ax = std::fabs(x);
  if (ax < 3.75f) {
    const float t = x / 3.75f;
    const float y = t * t;
    return static_cast<float>(i0Small(y));
  }
  const float y = 3.75f / ax;
  return static_cast<float>(besselScale(ax) * i0Large(y));
}

float bessi1(float x) {
  const float ax = std::fabs(x);
  if (ax < 3.75f) {
    const float t = x / 3.75f;
    const float y = t * t;
    return static_cast<float>(static_cast<double>(x) * i1Small(y));
  }
  const float y = 3.75f / ax;
  const double ans = besselScale(ax) * i1Large(y);
  return static_cast<float>(x < 0.0f ? -ans : ans);
}

float sinc(float x, float a) {
  if (x == 0.0f) return a;
  const double dx = static_cast<double>(x);
  return static_cast<float>(std::sin(M_PI * a * dx) / (M_PI * dx));
}

float sincDiffOne(float x, float a) {
  if (x == 0.0f) return 0.0f;
  const double dx = static_cast<double>(x);
  const double da = static_cast<double>(a);
  return static_cast<float>(da * std::cos(M_PI * da * dx) / dx -
                            std::sin(M_PI * da * dx) / (M_PI * dx * dx));
}

float sincDiffTwo(float x, float a) {
  const double da = static_cast<double>(a);
  if (x == 0.0f) return static_cast<float>(-M_PI * M_PI * da * da * da / 3.0);
  const double dx = static_cast<double>(x);
  const float minusASquared = -a * a;
  const float twoA = 2.0f * a;
  const double s = std::sin(M_PI * da * dx);
  const double c = std::cos(M_PI * da * dx);
  return static_cast<float>(M_PI * minusASquared * s / dx - twoA * c / (dx * dx) +
                            2.0 * s / (M_PI * dx * dx * dx));
}

float hamming(float x) {
  return static_cast<float>(0.54 + 0.46 * std::cos(M_PI * static_cast<double>(x)));
}

float hammingDiffOne(float x) {
  // -0.46 * pi
  return static_cast<float>(-1.4451326206513049 * std::sin(M_PI * static_cast<double>(x)));
}

float hammingDiffTwo(float x) {
  // -0.46 * pi^2
  return static_cast<float>(-4.540018024501105 * std::cos(M_PI * static_cast<double>(x)));
}

float sigmoid(float x) {
  const float minusTwoX = -2.0f * x;
  return static_cast<float>(2.0 / (1.0 + std::exp(static_cast<double>(minusTwoX))) - 1.0);
}

float zeroCross(const float* x, int n) {
  float s = x[0] < 0.0f ? -1.0f : 1.0f;
  int count = 0;
  int first = 0;
  int second = 0;
  int lastEven = 0;  // latest crossing with an even rank: z(M) once all are seen
  for (int i = 1; i < n; ++i) {
    if (!(x[i] * s < 0.0f)) continue;
    s = -s;
    if (count == 0) first = i;
    if (count == 1) second = i;
    if (count % 2 == 0) lastEven = i;
    ++count;
  }
  if (count >= 3) {
    const int spans = (count - 1) / 2 * 2;
    return static_cast<float>(lastEven - first) / static_cast<float>(spans);
  }
  if (count == 2) return 2.0f * static_cast<float>(second) / 3.0f;
  return static_cast<float>(2 * n);
}

int maxPos(const float* x, int first, int last) {
  int best = first;
  for (int i = first + 1; i <= last; ++i)
    if (x[i] > x[best]) best = i;
  return best;
}

int minPos(const float* x, int first, int last) {
  int best = first;
  for (int i = first + 1; i <= last; ++i)
    if (x[i] < x[best]) best = i;
  return best;
}
