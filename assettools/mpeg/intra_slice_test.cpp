#include "mpeg/intra_slice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yat::mpeg {
namespace {

// Packs a string of '0' and '1' into bytes, zero-filled to a byte boundary,
// followed by a slice start code.
std::vector<std::uint8_t> pack(const std::string& bits) {
  std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  }
  out.insert(out.end(), {0x00, 0x00, 0x01, 0x02});
  return out;
}

// One intra macroblock: address increment, type "1", four luminance blocks
// (DC size 0, end of block) and two chrominance blocks (DC size 0, end of block).
std::string macroblock(const std::string& increment, const std::string& blockBody = "10") {
  std::string bits = increment + "1";
  for (int block = 0; block < 4; ++block) bits += "100" + blockBody;
  for (int block = 0; block < 2; ++block) bits += "00" + blockBody;
  return bits;
}

TEST(IntraSlice, CountsMacroblocksUpToTheNextStartCode) {
  const auto data = pack(macroblock("1") + macroblock("1") + macroblock("1"));
  BitReader bits("v", data);
  auto layout = readIntraSlice(bits);
  ASSERT_TRUE(layout.ok()) << layout.error().message;
  EXPECT_EQ(layout->macroblocks, 3u);
  EXPECT_FALSE(layout->skipsMacroblocks);
}

TEST(IntraSlice, SeesSkippedAddressesAndQuantisedTypes) {
  // increment 2 ("011"), then a macroblock of type "01" with a quantiser scale,
  // DC sizes 3 (luma "101" + 3 bits) and a coefficient with sign and an escape.
  std::string quantised = "1" "01" "00101";
  for (int block = 0; block < 4; ++block) quantised += "101" "110" "11" "0" "000001" "000011" "00000101" "10";
  for (int block = 0; block < 2; ++block) quantised += "00" "10";
  const auto data = pack(macroblock("011") + quantised);
  BitReader bits("v", data);
  auto layout = readIntraSlice(bits);
  ASSERT_TRUE(layout.ok()) << layout.error().message;
  EXPECT_EQ(layout->macroblocks, 2u);
  EXPECT_TRUE(layout->skipsMacroblocks);
}

TEST(IntraSlice, RejectsInvalidCodes) {
  struct Case {
    std::string bits;
    const char* expected;
  } cases[] = {
      {"1" "00" "000", "an intra macroblock type (1 or 01)"},
      {"1" "1" "11111111", "a valid code for the DC size of an intra block"},
      {"00000000001" + std::string(20, '1'), "a valid code for the macroblock address increment"},
  };
  for (const Case& c : cases) {
    const auto data = pack(c.bits);
    BitReader bits("v", data);
    auto layout = readIntraSlice(bits);
    ASSERT_FALSE(layout.ok()) << c.bits;
    EXPECT_NE(layout.error().message.find(c.expected), std::string::npos) << layout.error().message;
  }
}

TEST(IntraSlice, RejectsMoreThanSixtyThreeCoefficients) {
  std::string body;
  for (int i = 0; i < 64; ++i) body += "110";  // run 0, level 1, sign 0
  const auto data = pack(macroblock("1", body + "10"));
  BitReader bits("v", data);
  auto layout = readIntraSlice(bits);
  ASSERT_FALSE(layout.ok());
  EXPECT_NE(layout.error().message.find("at most 63 coefficients"), std::string::npos);
}

}  // namespace
}  // namespace yat::mpeg
