/*
 * Tests ByteCursor, ByteWriter and the error-context helpers against hand-made byte arrays, with
 * exact expected values and messages. A ByteWriter round trip checks that each write is read back
 * by the cursor in the same byte order. The message tests pin the exact text that errorAtOffset
 * and withContext produce.
 */
#include "byte_cursor.h"
#include "byte_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace yat {
namespace {

TEST(ByteCursor, ReadsLittleAndBigEndian) {
  const std::array<std::uint8_t, 8> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteCursor c("t.bin", data);
  // Bytes 01 02 as little-endian give 0x0201, the next pair 03 04 as big-endian gives 0x0304, and
  // the last four as little-endian give 0x08070605.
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
  // At offset 2 of a 3-byte buffer, 1 byte is left for a 4-byte read.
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
  // A count of SIZE_MAX must fail in need() rather than wrap the offset arithmetic.
  EXPECT_FALSE(c.bytes(static_cast<std::size_t>(-1), "huge").ok());
}

TEST(ByteWriter, WritesWhatTheCursorReadsBack) {
  ByteWriter w;
  w.u8(0xAB);
  w.u16le(0x0102);
  w.u16be(0x0304);
  w.u32le(0x05060708);
  w.u32be(0x090A0B0C);
  w.u64le(0x1122334455667788ull);
  w.f32le(-2.5f);
  w.alignTo(8);
  // 1+2+2+4+4+8+4 = 25 bytes are written, and alignTo(8) pads them to 32.
  EXPECT_EQ(w.size(), 32u);
  // Overwrites the u16be 0x0304 at offsets 3 and 4 with BE EF, as the expected head shows.
  w.patchU16be(3, 0xBEEF);
  const std::vector<std::uint8_t> bytes = w.take();
  const std::vector<std::uint8_t> head{0xAB, 0x02, 0x01, 0xBE, 0xEF, 0x08, 0x07, 0x06, 0x05, 0x09, 0x0A, 0x0B, 0x0C};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  // Starts past the 13-byte head, at the u64. After the u64 and the float the cursor is at 25,
  // leaving the 7 padding bytes.
  ByteCursor c("w", bytes, 13);
  EXPECT_EQ(*c.u64le("u64"), 0x1122334455667788ull);
  EXPECT_EQ(*c.f32le("f32"), -2.5f);
  EXPECT_EQ(c.remaining(), 7u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ByteCursor, ReadsAtAnOffsetWithoutMoving) {
  const std::array<std::uint8_t, 10> data{0, 0, 0x00, 0x00, 0x80, 0x3F, 0x01, 0x02, 0x03, 0x04};
  ByteCursor c("blob", data);
  ASSERT_TRUE(c.skip(1, "x").ok());
  // Bytes 2 to 5 are 00 00 80 3F, the little-endian form of 0x3F800000, which is 1.0f.
  EXPECT_EQ(*c.f32leAt(2, "one"), 1.0f);
  EXPECT_EQ(*c.u16beAt(6, "a"), 0x0102);
  EXPECT_EQ(*c.u32leAt(6, "b"), 0x04030201u);
  EXPECT_EQ(*c.u8At(9, "c"), 4);
  EXPECT_EQ(c.offset(), 1u);
  // Offset 7 of 10 leaves 3 bytes, one short of a u32, and the message gives the absolute offset
  // that was asked for.
  auto past = c.u32leAt(7, "the last field");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "blob: offset 0x7 (7): expected the last field (4 bytes, 3 left)");
  EXPECT_FALSE(c.u64leAt(~0ull, "huge"));
  // 8 + 3 runs past the 10-byte end, while 8 + 2 ends exactly on it.
  EXPECT_FALSE(c.bytesAt(8, 3, "three bytes"));
  EXPECT_EQ(c.bytesAt(8, 2, "two bytes")->size(), 2u);
}

TEST(ErrorContext, IsAddedOutermostLast) {
  Expected<int> inner = expectedAtOffset(16, "a weight");
  Expected<int> withLayer = withContext("layer 7", std::move(inner));
  // The file name is added last and so appears first in the message.
  Expected<int> withFile = withContext("w.bin", std::move(withLayer));
  ASSERT_FALSE(withFile);
  EXPECT_EQ(withFile.error().message, "w.bin: layer 7: offset 0x10 (16): expected a weight");
  EXPECT_EQ(*withContext("unused", Expected<int>(3)), 3);
  EXPECT_TRUE(withContext("unused", Status::success()).ok());
  EXPECT_EQ(errorAtOffset("f", 1, "x").message, "f: offset 0x1 (1): expected x");
}

}  // namespace
}  // namespace yat
