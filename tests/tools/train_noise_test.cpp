// The interfering-talker noises of the mixtures: which voices they are taken from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_data.h"
#include "noise_gen.h"

namespace {

constexpr int kSamples = 400;

/// Two voices whose utterances tell them apart after the level normalisation: the recorded one
/// is a positive constant, the synthetic one a negative constant (both give +-1 samples).
noiseSources recordedAndSyntheticVoices() {
  noiseSources s;
  s.speech.push_back({"fda-rl", std::vector<float>(kSamples, 2.0f), true});
  s.speech.push_back({"em1", std::vector<float>(kSamples, -0.5f), false});
  return s;
}

/// +1 when every sample comes from the recorded voice, -1 from the synthetic one, 0 if mixed.
int voiceSign(const std::vector<float>& x) {
  int positive = 0;
  for (float v : x) positive += v > 0.0f;
  if (positive == static_cast<int>(x.size())) return 1;
  return positive == 0 ? -1 : 0;
}

TEST(TrainerNoise, RecordedTalkerTakesARecordedVoiceWhereTheSplitHasOne) {
  const noiseSources s = recordedAndSyntheticVoices();
  struct {
    std::string target;
    int sign;
  } cases[] = {{"em4", 1}, {"fda-rl", -1}};
  for (const auto& c : cases)
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      randomStream rng(seed);
      const std::vector<float> x = makeNoise(kRecordedTalkerNoise, kSamples, s, c.target, rng);
      ASSERT_EQ(x.size(), static_cast<size_t>(kSamples));
      EXPECT_EQ(voiceSign(x), c.sign) << c.target << ", seed " << seed;
    }
}

TEST(TrainerNoise, TalkerTakesAnyOtherVoice) {
  const noiseSources s = recordedAndSyntheticVoices();
  int recorded = 0, synthetic = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    randomStream rng(seed);
    const int sign = voiceSign(makeNoise("talker", kSamples, s, "em4", rng));
    recorded += sign == 1;
    synthetic += sign == -1;
  }
  EXPECT_EQ(recorded + synthetic, 40);
  EXPECT_GT(recorded, 0);
  EXPECT_GT(synthetic, 0);
}

TEST(TrainerNoise, RecordedSpeakersAreTheFdaRecordings) {
  EXPECT_TRUE(isRecordedSpeaker("fda-sb"));
  EXPECT_FALSE(isRecordedSpeaker("ef3"));
  EXPECT_FALSE(isRecordedSpeaker("xfda-sb"));
}

}  // namespace
