#include "mpeg/bit_reader.h"

#include <gtest/gtest.h>

#include <array>

namespace yat::mpeg {
namespace {

TEST(BitReader, ReadsMostSignificantBitFirstAcrossBytes) {
  const std::array<std::uint8_t, 3> data = {0xA5, 0x0F, 0x80};
  BitReader bits("f", data);
  EXPECT_EQ(*bits.bits(3, "x"), 0b101u);
  EXPECT_EQ(*bits.bits(9, "x"), 0b001010000u);
  EXPECT_EQ(*bits.peek(5, "x"), 0b11111u);
  EXPECT_EQ(*bits.bits(4, "x"), 0b1111u);
  EXPECT_TRUE(bits.marker("m").ok());
  EXPECT_EQ(bits.bitsLeft(), 7u);
}

TEST(BitReader, NamesTheFileOffsetOfAFieldPastTheEnd) {
  const std::array<std::uint8_t, 2> data = {0xFF, 0x00};
  BitReader bits("clip.mpg", data, 0x100);
  ASSERT_TRUE(bits.skip(12, "x").ok());
  auto value = bits.bits(5, "rate bound");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message, "clip.mpg: offset 0x101 (257): expected rate bound (5 bits, 4 left)");
}

TEST(BitReader, MarkerBitMustBeSet) {
  const std::array<std::uint8_t, 1> data = {0x40};
  BitReader bits("f", data);
  EXPECT_FALSE(bits.marker("marker bit").ok());
  EXPECT_TRUE(bits.marker("marker bit").ok());
}

}  // namespace
}  // namespace yat::mpeg
