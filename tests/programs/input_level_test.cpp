// The level and the kind of input the analysis copes with, on both arithmetic paths: a signal
// louder than 16-bit full scale (24- or 32-bit integer samples, or any float level) gives the
// results of the same signal at that scale, and a signal without any oscillation (DC) gives
// no contour on the default path.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "generated_signals.h"
#include "programs/analysis.h"

namespace {

const networkSource kShippedNetworks{{std::string(HARMEX_SOURCE_DIR) + "/net"}};
constexpr int kRate = 16000;

analysisResult analyse(const std::vector<float>& x, bool exact, int nChan = 64) {
  programSettings settings = harmexSettings();
  settings.analysis.exact = exact;
  return analyseSamples(settings, nChan, x, kShippedNetworks);
}

std::vector<float> scaled(const std::vector<float>& x, float factor) {
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * factor;
  return y;
}

/// The first 2 s of the bundled example (peak 8475 there too).
std::vector<float> bundledExample() {
  const std::vector<int> samples = generated::caseSignal(generated::signalKind::example, kRate);
  return std::vector<float>(samples.begin(), samples.begin() + 2 * kRate);
}

/// (frame, lag) of every voiced frame of every contour.
std::multiset<std::pair<int, int>> voicedPairs(const analysisResult& r) {
  std::multiset<std::pair<int, int>> pairs;
  for (const resultContour& k : r.result.contours)
    for (int j = k.first; j < k.end(); ++j)
      if (k.lagAt(j) > 0) pairs.insert({j, k.lagAt(j)});
  return pairs;
}

}  // namespace

// The bundled example (peak 8475) as 24-bit and 32-bit integers and at a level that is no
// power of two: the contours and masks of a copy at 16-bit scale, the loud signal times
// `toSixteenBit` (its peak brought within full scale: 16950 for the integers, twice the
// example's, and 19732 for the last case). Before, the cross-channel sums overflowed from
// about 16 times the example's level: 3 contours instead of 20 at 65536 times, none at 1e10.
TEST(InputLevel, LoudSignalGivesTheResultsOfTheSameSignalAtSixteenBitScale) {
  struct levelCase {
    const char* name;
    float factor;
    float toSixteenBit;
    bool exact;
  };
  const levelCase cases[] = {
      {"24-bit integers", 256.0f, 1.0f / 128, false},
      {"32-bit integers", 65536.0f, 1.0f / 32768, false},
      {"32-bit integers, exact path", 65536.0f, 1.0f / 32768, true},
      {"1e10 times", 1e10f, 1.0f / 4294967296.0f, false},
  };
  const std::vector<float> example = bundledExample();
  for (const levelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> loud = scaled(example, c.factor);
    const analysisResult r = analyse(loud, c.exact);
    const analysisResult expected = analyse(scaled(loud, c.toSixteenBit), c.exact);
    ASSERT_GE(expected.result.numContour(), 10);
    EXPECT_EQ(r.result.contours, expected.result.contours);
  }
}

// Constant input has no pitch on the default path, wherever the constant starts; the exact
// path keeps its arithmetic and finds the constant's flat correlogram rows periodic.
TEST(InputLevel, DcAloneHasNoContourOnTheDefaultPath) {
  struct dcCase {
    const char* name;
    float level;
    int silentSamples;  ///< digital silence before the constant
  };
  const dcCase cases[] = {
      {"0.3 of full scale", 9830.4f, 0},
      {"negative, after 0.3 s of silence", -20000.0f, 3 * kRate / 10},
  };
  for (const dcCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(kRate, c.level);
    std::fill(x.begin(), x.begin() + c.silentSamples, 0.0f);
    EXPECT_EQ(analyse(x, false).result.numContour(), 0);
    EXPECT_GT(voicedPairs(analyse(x, true)).size(), 50u);
  }
}

// Speech with a DC offset keeps its contours on the default path: at least 99 % of the exact
// path's voiced frames carry the same lag there.
TEST(InputLevel, SpeechWithAnOffsetKeepsItsContours) {
  std::vector<float> x = bundledExample();
  for (float& v : x) v += 3000.0f;
  const std::multiset<std::pair<int, int>> exact = voicedPairs(analyse(x, true));
  const std::multiset<std::pair<int, int>> fast = voicedPairs(analyse(x, false));
  std::vector<std::pair<int, int>> common;
  std::set_intersection(exact.begin(), exact.end(), fast.begin(), fast.end(),
                        std::back_inserter(common));
  ASSERT_GT(exact.size(), 200u);
  EXPECT_GE(100 * common.size(), 99 * exact.size()) << common.size() << " of " << exact.size();
}
