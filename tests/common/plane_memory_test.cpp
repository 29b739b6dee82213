// Plane memory kept for the next plane: by the object that holds it, and by the process for
// the next object once it is given up, so that repeated planes reuse pages already touched.
#include "common/plane_memory.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

constexpr std::size_t kFloats = std::size_t{3} << 20;  // 12 MB

TEST(PlaneMemory, AHeldBlockServesEveryPlaneThatFitsAndGrowsForOneThatDoesNot) {
  planeMemory memory;
  float* first = memory.reserve(kFloats);
  ASSERT_NE(first, nullptr);
  first[0] = 1.0f;
  first[kFloats - 1] = 2.0f;  // the whole block is writable
  EXPECT_GE(memory.bytes(), kFloats * sizeof(float));
  EXPECT_EQ(memory.reserve(kFloats / 2), first);
  EXPECT_EQ(memory.reserve(kFloats), first);
  EXPECT_EQ(first[kFloats - 1], 2.0f) << "a plane that fits keeps what the last one left";
  float* larger = memory.reserve(2 * kFloats);
  EXPECT_GE(memory.bytes(), 2 * kFloats * sizeof(float));
  larger[2 * kFloats - 1] = 3.0f;
}

TEST(PlaneMemory, AGivenUpBlockServesTheNextObjectThatAsksForNoMore) {
  float* given = nullptr;
  {
    planeMemory first;
    given = first.reserve(kFloats);
  }  // given up to the process
  planeMemory tooLarge;
  EXPECT_NE(tooLarge.reserve(4 * kFloats), given) << "a spare block too small is not handed out";
  planeMemory second;
  EXPECT_EQ(second.reserve(kFloats / 4), given);
  planeMemory third;
  EXPECT_NE(third.reserve(kFloats), given) << "a block is handed to one object at a time";
}

}  // namespace
