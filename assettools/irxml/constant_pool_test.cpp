/*
 * Checks how the pool places strings and how the helpers encode them. New strings land back to
 * back with no padding, equal ones return the first range, and strings of one length are kept
 * apart whichever comes first. The helpers write little-endian bytes.
 */
#include "irxml/constant_pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace yat::irxml {
namespace {

TEST(ConstantPool, AppendsNewBytesWithoutAlignmentAndSharesEqualOnes) {
  ConstantPool pool;
  const std::vector<std::uint8_t> half{0x00, 0x00};
  const std::int64_t three = 3;
  const std::vector<float> scales{1.0f, 1.0f, 2.0f, 2.0f};
  // Traced: two bytes go at 0, eight at 2 and sixteen at 10, so the blob is 26 bytes and holds
  // only three ranges after the repeats.
  EXPECT_EQ(pool.place(half), (ByteRange{0, 2}));
  EXPECT_EQ(pool.place(bytesOfI64(std::span<const std::int64_t>(&three, 1))), (ByteRange{2, 8}));
  EXPECT_EQ(pool.place(bytesOfF32(scales)), (ByteRange{10, 16})) << "no alignment: 32-bit values at offset 10";
  EXPECT_EQ(pool.place(half), (ByteRange{0, 2})) << "equal bytes name the range placed first";
  EXPECT_EQ(pool.place(bytesOfI64(std::span<const std::int64_t>(&three, 1))), (ByteRange{2, 8}));
  EXPECT_EQ(pool.size(), 26u);
  // The float 1.0f is 0x3F800000 and 2.0f is 0x40000000, each written low byte first.
  EXPECT_EQ(pool.blob(), (std::vector<std::uint8_t>{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F,
                                                   0, 0, 0, 0x40, 0, 0, 0, 0x40}));
  EXPECT_EQ(pool.rangeCount(), 3u);
}

// Byte strings of one length met in every order, each kind of holding:
// the first of a length, a different one of that length, then repeats of
// either, found and placed; lengths past the hash's 32-byte stride too.
TEST(ConstantPool, SameLengthStringsAreToldApartAndSharedInAnyOrder) {
  for (const ConstantPool::Holding holding : {ConstantPool::Holding::Copies, ConstantPool::Holding::Views}) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{8}, std::size_t{33}, std::size_t{100}}) {
      // The vectors are declared before the pool, so in Views mode they outlive the views the pool
      // holds.
      std::vector<std::uint8_t> a(length, 7), b(length, 7), c(length + 1, 7);
      b.back() = 8;  // differs in the last byte only
      ConstantPool pool(holding);
      EXPECT_EQ(pool.find(a), nullptr);
      const ByteRange ra = pool.place(a);
      ASSERT_NE(pool.find(a), nullptr) << length;
      EXPECT_EQ(*pool.find(a), ra);
      // Looking up b while a waits unhashed makes find hash a first, and the byte comparison then
      // tells the two apart.
      EXPECT_EQ(pool.find(b), nullptr) << length;
      const ByteRange rc = pool.place(c);
      const ByteRange rb = pool.place(b);
      // a takes the first length bytes and c the next length + 1, so b starts at 2 * length + 1;
      // with length 33 that is 67.
      EXPECT_EQ(rb, (ByteRange{2 * length + 1, length}));
      EXPECT_EQ(pool.place(a), ra);
      EXPECT_EQ(pool.place(b), rb);
      EXPECT_EQ(pool.place(c), rc);
      ASSERT_NE(pool.find(b), nullptr);
      EXPECT_EQ(*pool.find(b), rb);
      EXPECT_EQ(pool.rangeCount(), 3u);
      EXPECT_EQ(pool.size(), 3 * length + 1);
    }
  }
}

TEST(ConstantPool, ZeroOfDifferentWidthsIsDifferentBytes) {
  ConstantPool pool;
  const std::int64_t zero = 0;
  const std::uint16_t halfZero = 0;
  const ByteRange a = pool.place(bytesOfI64(std::span<const std::int64_t>(&zero, 1)));
  const ByteRange b = pool.place(bytesOfF16(std::span<const std::uint16_t>(&halfZero, 1)));
  // Eight zero bytes and two zero bytes differ in length, so they get the ranges {0, 8} and {8,
  // 2}.
  EXPECT_NE(a, b);
}

TEST(ConstantPool, WritesLittleEndianBytes) {
  // The minimum plus one has only the top and bottom bits set, hence 0x01 first and 0x80 last.
  const std::int64_t sliceEnd = std::numeric_limits<std::int64_t>::min() + 1;
  EXPECT_EQ(bytesOfI64(std::span<const std::int64_t>(&sliceEnd, 1)),
            (std::vector<std::uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0x80}));
  const std::int64_t minusTwo = -2;
  EXPECT_EQ(bytesOfI64(std::span<const std::int64_t>(&minusTwo, 1)),
            (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  const float two = 2.0f;
  EXPECT_EQ(bytesOfF32(std::span<const float>(&two, 1)), (std::vector<std::uint8_t>{0, 0, 0, 0x40}));
  const std::uint16_t one = 0x3C00;
  EXPECT_EQ(bytesOfF16(std::span<const std::uint16_t>(&one, 1)), (std::vector<std::uint8_t>{0x00, 0x3C}));
}

}  // namespace
}  // namespace yat::irxml
