/*
 * Tests 16-bit rounding both through the fast float path and through the exact double path, on
 * edge cases and across a sample of all 32-bit patterns. It also checks that a double rounds once
 * rather than through a float, that widening back is exact, and how the distance in units in the
 * last place treats zero and infinity.
 */
#include "irxml/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace yat::irxml {
namespace {

struct RoundCase {
  float value;
  std::uint16_t bits;
  const char* what;
};

TEST(HalfFloat, RoundsEdgeValuesToNearestEven) {
  // With 10 stored mantissa bits, neighbours near 1 are 2^-10 apart.
  const float ulpAtOne = std::ldexp(1.0f, -10);
  // Each case holds the input, the expected bits and a label shown on failure; both rounding
  // functions must give the same bits.
  const RoundCase cases[] = {
      {0.0f, 0x0000, "zero"},
      {-0.0f, 0x8000, "negative zero keeps its sign"},
      {1.0f, 0x3C00, "one"},
      {1.0f + ulpAtOne / 2, 0x3C00, "tie between 1 and its successor goes to the even 1"},
      {1.0f + 3 * ulpAtOne / 2, 0x3C02, "tie between odd and even successors goes up to the even one"},
      {1.0f + ulpAtOne / 2 + std::ldexp(1.0f, -20), 0x3C01, "just above the tie rounds up"},
      {65504.0f, 0x7BFF, "largest finite value"},
      {65519.0f, 0x7BFF, "below the midpoint to 65536 stays finite"},
      {65520.0f, 0x7C00, "the midpoint rounds to even, the infinity"},
      {std::ldexp(1.0f, -14), 0x0400, "smallest normal value"},
      {std::nextafter(std::ldexp(1.0f, -14), 0.0f), 0x0400, "the float just below it rounds up into the normals"},
      {2.0f - std::ldexp(1.0f, -12), 0x4000, "rounding up carries into the exponent"},
      {65535.996f, 0x7C00, "just below 2^16 rounds to the infinity"},
      {65536.0f, 0x7C00, "2^16 is beyond every finite value"},
      {-65520.0f, 0xFC00, "the negative midpoint rounds to the negative infinity"},
      {std::ldexp(1.0f, -24), 0x0001, "smallest subnormal value"},
      {std::ldexp(1.0f, -25), 0x0000, "half the smallest subnormal ties to even zero"},
      {std::ldexp(1.0f, -25) * 1.0000001f, 0x0001, "just above that rounds up to the smallest subnormal"},
      {std::ldexp(3.0f, -25), 0x0002, "1.5 subnormal steps tie to the even 2"},
      {std::ldexp(1023.0f, -24), 0x03FF, "largest subnormal value"},
      {-std::ldexp(5.0f, -24), 0x8005, "negative subnormal"},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(floatToHalfBits(c.value), c.bits) << c.what;
    EXPECT_EQ(doubleToHalfBits(static_cast<double>(c.value)), c.bits) << c.what;
  }
}

TEST(HalfFloat, FloatRoundingAgreesWithTheExactRoundingAcrossTheRange) {
  // The 64-bit rounding works from first principles; every float widens to
  // a double exactly, so the two must agree on every finite float.
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << 32); i += 4093) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(i));
    // Infinities and NaN are skipped, so only finite results are compared.
    if (!std::isfinite(f)) continue;
    ASSERT_EQ(floatToHalfBits(f), doubleToHalfBits(static_cast<double>(f))) << "bits 0x" << std::hex << i;
  }
}

TEST(HalfFloat, DoubleRoundsOnceNotThroughFloat) {
  // Just above the tie between 1 and its successor, by less than a float
  // can hold: through 32 bits it would land on the tie and go down.
  const double value = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  // 2^-40 is far below a float's spacing of 2^-23 at 1, so the cast gives exactly 1 + 2^-11, the
  // tie, which goes to the even 0x3C00.
  EXPECT_EQ(floatToHalfBits(static_cast<float>(value)), 0x3C00);
  EXPECT_EQ(doubleToHalfBits(value), 0x3C01);
}

TEST(HalfFloat, WidensExactly) {
  EXPECT_EQ(halfBitsToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(halfBitsToFloat(0x7BFF), 65504.0f);
  EXPECT_TRUE(std::isinf(halfBitsToFloat(0xFC00)));
  EXPECT_TRUE(isHalfSubnormal(0x03FF));
  EXPECT_FALSE(isHalfSubnormal(0x0400));
  EXPECT_FALSE(isHalfSubnormal(0x0000));
}

TEST(HalfFloat, UlpDistanceCountsStepsAcrossZero) {
  EXPECT_EQ(halfUlpDistance(0x3C00, 0x3C00), 0u);
  EXPECT_EQ(halfUlpDistance(0x3C00, 0x3C01), 1u);
  EXPECT_EQ(halfUlpDistance(0x3BFF, 0x3C00), 1u);
  // Both zeros map to ordered value 0, so they are no steps apart.
  EXPECT_EQ(halfUlpDistance(0x0000, 0x8000), 0u);
  // 0x0001 orders as +1 and 0x8001 as -1: two steps apart, across zero.
  EXPECT_EQ(halfUlpDistance(0x0001, 0x8001), 2u);
  // An infinite operand with unequal bits gives the 0xFFFF marker, not a count.
  EXPECT_EQ(halfUlpDistance(0x7C00, 0x7BFF), 0xFFFFu);
}

}  // namespace
}  // namespace yat::irxml
