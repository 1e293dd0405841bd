#include "byte_cursor.h"

#include <gtest/gtest.h>

#include <array>

namespace yat {
namespace {

TEST(ByteCursor, ReadsLittleAndBigEndian) {
  const std::array<std::uint8_t, 8> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteCursor c("t.bin", data);
  EXPECT_EQ(*c.u16le("a"), 0x0201);
  EXPECT_EQ(*c.u16be("b"), 0x0304);
  EXPECT_EQ(*c.u32le("c"), 0x08070605u);
  EXPECT_TRUE(c.atEnd());
  ByteCursor d("t.bin", data);
  EXPECT_EQ(*d.u64le("d"), 0x0807060504030201ull);
}

TEST(ByteCursor, ShortReadNamesFileOffsetAndExpectation) {
  const std::array<std::uint8_t, 3> data{1, 2, 3};
  ByteCursor c("weights.bin", data);
  ASSERT_TRUE(c.skip(2, "pad").ok());
  auto v = c.u32le("the count");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "weights.bin: offset 0x2 (2): expected the count (4 bytes, 1 left)");
  EXPECT_EQ(c.offset(), 2u) << "a failed read must not move the cursor";
}

TEST(ByteCursor, SeekAllowsEndButNotBeyond) {
  const std::array<std::uint8_t, 4> data{};
  ByteCursor c("f", data);
  EXPECT_TRUE(c.seek(4, "end").ok());
  EXPECT_TRUE(c.atEnd());
  EXPECT_FALSE(c.seek(5, "past").ok());
  EXPECT_FALSE(c.seek(~0ull, "huge").ok());
  EXPECT_FALSE(c.bytes(static_cast<std::size_t>(-1), "huge").ok());
}

}  // namespace
}  // namespace yat
