/*
 * Checks the bit reader on hand-built bytes: reads and peeks across byte boundaries, marker bits,
 * and error messages that name the file, the byte offset from a base offset, and the bits wanted
 * and left.
 */
#include "mpeg/bit_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace yat::mpeg {
namespace {

// The bytes are 10100101 00001111 10000000. The 9-bit read takes 00101 and then 0000, and the peek
// does not move the position. After 3+9+4 bits and a 1-bit marker, 24-17 leaves 7.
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

// Skipping twelve bits puts the field in byte 1, so the message names 0x100 + 1.
TEST(BitReader, NamesTheFileOffsetOfAFieldPastTheEnd) {
  const std::array<std::uint8_t, 2> data = {0xFF, 0x00};
  BitReader bits("clip.mpg", data, 0x100);
  ASSERT_TRUE(bits.skip(12, "x").ok());
  auto value = bits.bits(5, "rate bound");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message, "clip.mpg: offset 0x101 (257): expected rate bound (5 bits, 4 left)");
}

// 0x40 begins with a zero bit. The second call passes, which shows that a failed marker still
// moves past its bit.
TEST(BitReader, MarkerBitMustBeSet) {
  const std::array<std::uint8_t, 1> data = {0x40};
  BitReader bits("f", data);
  EXPECT_FALSE(bits.marker("marker bit").ok());
  EXPECT_TRUE(bits.marker("marker bit").ok());
}

TEST(BitReader, PeeksPastTheEndWithZeroBitsButReadsOnlyWhatIsThere) {
  // Shorter than the eight-byte window, and longer: the same bits either way.
  for (std::size_t size : {2u, 11u}) {
    std::vector<std::uint8_t> data(size, 0x00);
    data[size - 2] = 0xAB;
    data[size - 1] = 0xCD;
    BitReader bits("f", data);
    // The skip lands four bits into 0xAB, which leaves the 12 bits of 0xBCD. Padded peeks fill
    // with zeros beyond them, while a checked peek of one more bit fails.
    ASSERT_TRUE(bits.skip((size - 2) * 8 + 4, "x").ok());
    EXPECT_EQ(bits.peekPadded(12), 0xBCDu);
    EXPECT_EQ(bits.peekPadded(20), 0xBCD00u);
    EXPECT_EQ(*bits.peek(12, "x"), 0xBCDu);
    EXPECT_FALSE(bits.peek(13, "x").ok());
    EXPECT_EQ(*bits.peek(0, "x"), 0u);
  }
}

// Bit 17 lies in byte 2, so 0x10 + 2. Bit 99 lies past the four bytes and is named at the end of
// the data, 0x10 + 4.
TEST(BitReader, NamesTheOffsetOfAnotherBitPosition) {
  const std::array<std::uint8_t, 4> data = {0, 0, 0, 0};
  BitReader bits("clip.mpg", data, 0x10);
  ASSERT_TRUE(bits.skip(3, "x").ok());
  EXPECT_EQ(bits.failAt(17, "a code").message, "clip.mpg: offset 0x12 (18): expected a code");
  EXPECT_EQ(bits.failAt(99, "a code").message, "clip.mpg: offset 0x14 (20): expected a code");
}

}  // namespace
}  // namespace yat::mpeg
