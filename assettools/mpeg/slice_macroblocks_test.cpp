#include "mpeg/slice_macroblocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpeg/test_bytes.h"

namespace yat::mpeg {
namespace {

// A slice's data up to the next start code, written as bits.
using testing::packBits;

// Four luminance blocks (DC size 0, end of block) and two chrominance blocks
// (DC size 0, end of block), or `blockBody` behind each DC size.
std::string intraBlocks(const std::string& blockBody = "10") {
  std::string bits;
  for (int block = 0; block < 4; ++block) bits += "100" + blockBody;
  for (int block = 0; block < 2; ++block) bits += "00" + blockBody;
  return bits;
}

// An intra macroblock of an I picture: address increment, type "1", blocks.
std::string macroblock(const std::string& increment, const std::string& blockBody = "10") {
  return increment + "1" + intraBlocks(blockBody);
}

MacroblockCoding coding(PictureType type, unsigned forwardFCode = 1, unsigned backwardFCode = 1) {
  MacroblockCoding c;
  c.type = type;
  c.forwardFCode = forwardFCode;
  c.backwardFCode = backwardFCode;
  c.widthInMacroblocks = 4;
  c.macroblockCount = 12;  // three rows
  return c;
}

Expected<SliceMacroblocks> read(const std::string& bits, const MacroblockCoding& c, unsigned row = 1) {
  const auto data = packBits(bits);
  BitReader reader("v", data);
  return readSliceMacroblocks(reader, c, row);
}

TEST(SliceMacroblocks, CountsIntraMacroblocksUpToTheNextStartCode) {
  auto slice = read(macroblock("1") + macroblock("1") + macroblock("1"), coding(PictureType::I), 2);
  ASSERT_TRUE(slice.ok()) << slice.error().message;
  EXPECT_EQ(slice->firstAddressIncrement, 1u);
  EXPECT_EQ(slice->firstAddress, 4u);
  EXPECT_EQ(slice->lastAddress, 6u);
  EXPECT_EQ(slice->coded, 3u);
  EXPECT_EQ(slice->skipped, 0u);
}

TEST(SliceMacroblocks, ReadsQuantisedTypesDcDifferentialsAndEscapes) {
  // Type "01" with a quantiser scale; DC size 3 (luma "101" + 3 bits), a
  // coefficient with its sign, an escape of run 3 and level 5, a long escape
  // of level 200, end of block.
  std::string quantised = "1" "01" "00101";
  for (int block = 0; block < 4; ++block) {
    quantised += "101" "110" "11" "0" "000001" "000011" "00000101" "000001" "000000" "00000000" "11001000" "10";
  }
  for (int block = 0; block < 2; ++block) quantised += "00" "10";
  auto slice = read(macroblock("1") + quantised, coding(PictureType::I));
  ASSERT_TRUE(slice.ok()) << slice.error().message;
  EXPECT_EQ(slice->coded, 2u);
}

TEST(SliceMacroblocks, ReadsPredictedMacroblocksWithSkipsVectorsAndPatterns) {
  const std::string noMotion = "1" "1";  // horizontal and vertical motion code 0
  std::string bits;
  bits += "1" "001" + noMotion;                 // address 0: motion only, not coded
  bits += "011" "1" "010" "1" "1" "1101" "10" "10";  // skips 1; f code 2: +1 and a residual bit; block 3 only
  bits += "1" "00011" + intraBlocks();          // address 3: intra
  bits += "1" "00001" "00011" "01011" "0100" "1" "10";  // quantised, no motion, block 5: run 0 level 2
  auto slice = read(bits, coding(PictureType::P, 2));
  ASSERT_TRUE(slice.ok()) << slice.error().message;
  EXPECT_EQ(slice->firstAddress, 0u);
  EXPECT_EQ(slice->lastAddress, 4u);
  EXPECT_EQ(slice->coded, 4u);
  EXPECT_EQ(slice->skipped, 1u);
}

TEST(SliceMacroblocks, ReadsBidirectionalAndDcOnlyMacroblocks) {
  // Interpolated and coded: forward vector (f code 1), backward vector (f code
  // 3: two residual bits behind a code other than 0), pattern 60.
  std::string bits = "1" "11" "1" "1" "011" "01" "1" "111" "10" "10" "10" "10" "10" "10" "10" "10";
  bits += "010" "010" "1" "1";  // skips two, backward only, not coded
  auto bidirectional = read(bits, coding(PictureType::B, 1, 3));
  ASSERT_TRUE(bidirectional.ok()) << bidirectional.error().message;
  EXPECT_EQ(bidirectional->lastAddress, 3u);
  EXPECT_EQ(bidirectional->skipped, 2u);

  // D pictures: type "1", the DC terms alone, the end of macroblock bit.
  const std::string dcOnly = "1" "1" "101" "000" "100" "100" "100" "00" "00" "1";
  auto d = read(dcOnly + dcOnly, coding(PictureType::D));
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->coded, 2u);
}

TEST(SliceMacroblocks, ReadsStuffingAndEscapesInAddressIncrements) {
  // Stuffing, then an escape (+33) and increment 2: address 35 of a picture
  // 40 wide, first in its row after a skip of 34.
  MacroblockCoding wide = coding(PictureType::P);
  wide.widthInMacroblocks = 40;
  wide.macroblockCount = 80;
  auto slice = read("1" "001" "1" "1" "00000001111" "00000001000" "011" "001" "1" "1", wide);
  ASSERT_TRUE(slice.ok()) << slice.error().message;
  EXPECT_EQ(slice->lastAddress, 35u);
  EXPECT_EQ(slice->skipped, 34u);
}

TEST(SliceMacroblocks, RejectsWhatNoDecoderCanRead) {
  const std::string skipOnly = "001" "1" "1";  // P: motion 0, not coded
  struct Case {
    const char* name;
    std::string bits;
    MacroblockCoding coding;
    const char* expected;
  } cases[] = {
      {"I type 00", "1" "00" "000", coding(PictureType::I), "offset 0x0 (0): expected an intra macroblock type (1 or 01)"},
      {"DC size", "1" "1" "11111111", coding(PictureType::I), "expected a valid code for the DC size of an intra block"},
      {"address increment", "00000000001" + std::string(20, '1'), coding(PictureType::I),
       "offset 0x1 (1): expected a valid code for the macroblock address increment"},
      {"skip in an I picture", macroblock("1") + macroblock("011"), coding(PictureType::I),
       "expected no skipped macroblock (address increment 1) in an I or D picture"},
      {"first macroblock past its row", "0010" + skipOnly, coding(PictureType::P),
       "offset 0x0 (0): expected a first macroblock in the slice's row 1 (address increment up to 4), found 5"},
      {"address past the picture", "1" + skipOnly + "00001001" + skipOnly, coding(PictureType::P, 1), "expected a macroblock address within the picture's 12 macroblocks, found 12"},
      {"P type 000000", "1" "000000" "11", coding(PictureType::P), "expected a valid code for the macroblock type of a P picture"},
      {"coded block pattern 0", "1" "01" "000000000" "11", coding(PictureType::P),
       "offset 0x1 (1): expected a valid code for the coded block pattern"},
      {"motion code", "1" "001" "00000001" "1111", coding(PictureType::P), "expected a valid code for the motion code"},
      {"motion residual cut off", "1" "001" "1" "011", coding(PictureType::P, 7),
       "expected motion residual"},
      {"quantiser 0", "1" "00001" "00000" "111", coding(PictureType::P), "offset 0x0 (0): expected a quantiser scale of 1 to 31"},
      {"escaped level 0", macroblock("1", "000001" "000000" "00000000" "00000000" "10"), coding(PictureType::I),
       "expected an escaped level of -256 < level < 256, not 0, in its shortest form"},
      {"escaped long level with a short form", macroblock("1", "000001" "000000" "00000000" "01111111" "10"),
       coding(PictureType::I), "in its shortest form"},
      {"escaped level -256", macroblock("1", "000001" "000000" "10000000" "00000000" "10"), coding(PictureType::I),
       "in its shortest form"},
      {"stuffing behind an escape", "1" + skipOnly + "00000001000" "00000001111" "1" + skipOnly, coding(PictureType::P),
       "expected macroblock stuffing ahead of the escapes, not behind them"},
      {"skip behind an intra B macroblock", "1" "00011" + intraBlocks() + "011" "0010" "1" "1", coding(PictureType::B),
       "expected no skipped macroblock behind an intra macroblock of a B picture"},
      {"D macroblock without its end bit", "1" "1" "100" "100" "100" "100" "00" "00" "0", coding(PictureType::D),
       "expected the end of macroblock bit 1 of a D picture"},
      {"coefficient code cut off", "1" "1" "100" "011", coding(PictureType::I),
       "offset 0x0 (0): expected a valid code for the transform coefficient (4 bits, 3 left)"},
  };
  for (const Case& c : cases) {
    auto slice = read(c.bits, c.coding);
    ASSERT_FALSE(slice.ok()) << c.name;
    EXPECT_NE(slice.error().message.find(c.expected), std::string::npos) << c.name << ": " << slice.error().message;
  }
}

TEST(SliceMacroblocks, RejectsMoreThanSixtyFourCoefficients) {
  std::string intra;
  for (int i = 0; i < 64; ++i) intra += "110";  // run 0, level 1, sign 0, behind the DC term
  auto slice = read(macroblock("1", intra + "10"), coding(PictureType::I));
  ASSERT_FALSE(slice.ok());
  EXPECT_NE(slice.error().message.find("at most 64 coefficients in a block"), std::string::npos);

  // A non-intra block: the first coefficient at run 62, then two more.
  auto predicted = read("1" "01" "1101" "000001" "111110" "00000001" "110" "110" "10", coding(PictureType::P));
  ASSERT_FALSE(predicted.ok());
  EXPECT_NE(predicted.error().message.find("at most 64 coefficients in a block"), std::string::npos)
      << predicted.error().message;
}

}  // namespace
}  // namespace yat::mpeg
