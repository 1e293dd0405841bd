#include "mpeg/vlc_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mpeg/test_bytes.h"

namespace yat::mpeg {
namespace {

using testing::packBits;

// Codes of one to fourteen bits: the longest are found through a second
// lookup, and 's' stands for a sign bit that both values of share a code.
constexpr VlcCode kCodes[] = {{"1", 1}, {"01s", 2}, {"001", 3}, {"000000000001", 4}, {"0000000000001s", 5}};

TEST(VlcTable, ReadsShortLongAndSignedCodes) {
  const VlcTable table(kCodes);
  EXPECT_EQ(table.maxLength(), 14u);
  const auto data = packBits("1" "011" "010" "000000000001" "00000000000011" "001" "1");
  BitReader bits("v", data);
  const int expected[] = {1, 2, 2, 4, 5, 3, 1};
  for (int value : expected) {
    auto code = table.read(bits, "a code");
    ASSERT_TRUE(code.ok()) << code.error().message;
    EXPECT_EQ(*code, value);
  }
  EXPECT_EQ(bits.bitPosition(), 37u);
}

TEST(VlcTable, NamesAnInvalidCodeBehindTheLongestCodeAndACutOffCode) {
  const VlcTable table(kCodes);
  // Fifteen zero bits start no code: named where reading bit by bit gives
  // up, 14 bits on (in the second byte).
  const std::array<std::uint8_t, 3> zeros = {0x80, 0x00, 0x00};
  BitReader bits("v.m1v", zeros, 0x40);
  ASSERT_TRUE(table.read(bits, "a code").ok());
  auto invalid = table.read(bits, "a valid code for the test");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message, "v.m1v: offset 0x41 (65): expected a valid code for the test");
  EXPECT_EQ(bits.bitPosition(), 1u);  // nothing consumed

  // "01" and its sign bit need three bits; two are left.
  const std::array<std::uint8_t, 1> cut = {0b11111101};
  BitReader tail("v.m1v", cut);
  ASSERT_TRUE(tail.skip(6, "x").ok());
  auto cutOff = table.read(tail, "a code");
  ASSERT_FALSE(cutOff.ok());
  EXPECT_EQ(cutOff.error().message, "v.m1v: offset 0x0 (0): expected a code (3 bits, 2 left)");
}

}  // namespace
}  // namespace yat::mpeg
