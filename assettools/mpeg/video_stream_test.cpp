#include "mpeg/video_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "mpeg/test_bytes.h"

namespace yat::mpeg {
namespace {

using testing::append;
using testing::Bytes;

// Identity offset map, so the expected messages carry stream offsets.
std::uint64_t same(std::uint64_t offset) { return offset; }

// Appends a start code and the bits of a header, zero-filled to a byte boundary.
void unit(Bytes& out, std::uint8_t code, const std::string& bits) {
  append(out, {0x00, 0x00, 0x01, code});
  // The bits are padded with zeros up to whole bytes; the 27 GOP bits, for example, give 4 bytes.
  Bytes body((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    // Bit i goes into byte i / 8, most significant bit first, so bit 9 sets 0x40 in byte 1.
    if (bits[i] == '1') body[i / 8] = static_cast<std::uint8_t>(body[i / 8] | (0x80 >> (i % 8)));
  }
  out.insert(out.end(), body.begin(), body.end());
}

// Writes the value most significant bit first in width bits: binary(5, 4) is "0101".
std::string binary(unsigned value, unsigned width) {
  std::string bits;
  for (unsigned i = width; i-- > 0;) bits += ((value >> i) & 1u) ? '1' : '0';
  return bits;
}

// 32 x 16 pixels: one row of two macroblocks.
const std::string kSequence = binary(32, 12) + binary(16, 12) + "0001" "0101" + binary(0x3FFFF, 18) + "1" +
                              binary(3, 10) + "000";
const std::string kGop = "0" "00000" "000000" "1" "000001" "000110" "1" "0";  // 00:00:01 picture 6, closed
const std::string kIntraMacroblock = "1" "1" "10010" "10010" "10010" "10010" "0010" "0010";
const std::string kPredictedMacroblock = "1" "001" "1" "1";  // zero motion, no blocks coded

Bytes sample() {
  Bytes out;
  unit(out, 0xB3, kSequence);
  unit(out, 0xB8, kGop);
  // Temporal reference 0, coding type 1, VBV delay 0xFFFF and a 0 extra bit: 30 bits in 4 bytes.
  unit(out, 0x00, binary(0, 10) + "001" + binary(0xFFFF, 16) + "0");
  // Slice 1 with quantiser scale 8 and no extra information, followed by two intra macroblocks
  // that cover the picture's single row.
  unit(out, 0x01, "01000" "0" + kIntraMacroblock + kIntraMacroblock);
  out.push_back(0);  // stuffing ahead of the next start code
  // Coding type 2 with full-pel flag 0, forward f code 2 and a 0 extra bit.
  unit(out, 0x00, binary(1, 10) + "010" + binary(0xFFFF, 16) + "0" "010" "0");
  unit(out, 0x01, "01000" "0" + kPredictedMacroblock + kPredictedMacroblock);
  return out;
}

TEST(VideoStream, ReadsHeadersPicturesAndSlices) {
  const Bytes data = sample();
  auto video = parseVideoStream("v.m1v", data, same);
  ASSERT_TRUE(video.ok()) << video.error().message;
  ASSERT_EQ(video->sequenceHeaders.size(), 1u);
  const SequenceHeader& sequence = video->sequenceHeaders[0];
  EXPECT_EQ(sequence.width, 32u);
  EXPECT_EQ(sequence.height, 16u);
  EXPECT_EQ(sequence.pictureRateCode, 5u);
  EXPECT_EQ(sequence.bitRate, 0x3FFFFu);
  EXPECT_EQ(sequence.vbvBufferSize, 3u);
  // The 12 bytes are the start code and the 64-bit header; nothing behind its last byte is copied.
  EXPECT_EQ(sequence.bytes, (Bytes{0x00, 0x00, 0x01, 0xB3, 0x02, 0x00, 0x10, 0x15, 0xFF, 0xFF, 0xE0, 0x18}));
  ASSERT_EQ(video->gops.size(), 1u);
  EXPECT_EQ(video->gops[0].seconds, 1u);
  EXPECT_EQ(video->gops[0].pictures, 6u);
  EXPECT_TRUE(video->gops[0].closedGop);
  EXPECT_FALSE(video->gops[0].brokenLink);
  ASSERT_EQ(video->pictures.size(), 2u);
  const Picture& intra = video->pictures[0];
  EXPECT_EQ(intra.type, PictureType::I);
  EXPECT_EQ(intra.vbvDelay, 0xFFFFu);
  ASSERT_EQ(intra.slices.size(), 1u);
  EXPECT_EQ(*intra.slices[0].macroblocks, 2u);
  EXPECT_EQ(intra.slices[0].quantiserScale, 8u);
  EXPECT_EQ(intra.codedSize, video->pictures[1].offset - intra.offset);
  const Picture& predicted = video->pictures[1];
  EXPECT_EQ(predicted.type, PictureType::P);
  EXPECT_EQ(predicted.temporalReference, 1u);
  EXPECT_EQ(predicted.forwardFCode, 2u);
  // The last picture runs to the end of the data.
  EXPECT_EQ(predicted.codedSize, data.size() - predicted.offset);
  ASSERT_EQ(predicted.slices.size(), 1u);
  EXPECT_EQ(predicted.slices[0].verticalPosition, 1u);
  EXPECT_EQ(*predicted.slices[0].macroblocks, 2u);
  EXPECT_FALSE(predicted.slices[0].skipsMacroblocks);
  EXPECT_EQ(video->stuffingBytes, 1u);
}

TEST(VideoStream, RejectsBrokenStreams) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* expected;
  } cases[] = {
      {"no sequence header first", [] { Bytes d; unit(d, 0xB8, kGop); return d; },
       "expected a sequence header at the start of the video stream"},
      {"no start code", [] { return Bytes{1, 2, 3, 4, 5}; }, "expected a sequence header (00 00 01 B3)"},
      {"picture before GOP", [] { Bytes d; unit(d, 0xB3, kSequence); unit(d, 0x00, binary(0, 10) + "001" + binary(0xFFFF, 16) + "0"); return d; },
       "expected a GOP header ahead of the first picture"},
      {"slice before picture", [] { Bytes d; unit(d, 0xB3, kSequence); unit(d, 0xB8, kGop); unit(d, 0x01, "01000"); return d; },
       "expected a picture header ahead of a slice"},
      {"reserved start code", [] { Bytes d; unit(d, 0xB3, kSequence); unit(d, 0xB0, ""); return d; },
       "offset 0xc (12): expected a video start code, found 00 00 01 B0"},
      {"data behind a header", [] { Bytes d; unit(d, 0xB3, kSequence); d.push_back(7); unit(d, 0xB8, kGop); return d; },
       "offset 0xc (12): expected only zero bytes up to the next start code"},
      {"truncated sequence header", [] { Bytes d; unit(d, 0xB3, kSequence.substr(0, 40)); return d; },
       "offset 0x8 (8): expected bit rate (18 bits, 8 left)"},
      {"forward f code 0", [] { Bytes d = sample(); unit(d, 0x00, binary(2, 10) + "010" + binary(0xFFFF, 16) + "0" "000" "0"); return d; },
       "expected a forward f code of 1 to 7"},
      {"quantiser 0", [] { Bytes d = sample(); unit(d, 0x07, "00000" "0"); return d; }, "expected a quantiser scale of 1 to 31"},
      {"slice below the picture", [] { Bytes d = sample(); unit(d, 0x02, "01000" "0" + kPredictedMacroblock); return d; },
       "offset 0x3d (61): expected a slice vertical position within the picture's 1 rows of macroblocks, found 2"},
      {"picture not covered", [] {
         // sample is 58 bytes long. This picture with f code 1 adds 9 bytes and its slice 6 more,
         // so the data ends at 73 (0x49), where the picture closes with 1 of its 2 macroblocks
         // covered.
         Bytes d = sample();
         unit(d, 0x00, binary(2, 10) + "010" + binary(0xFFFF, 16) + "0" "001" "0");
         unit(d, 0x01, "01000" "0" + kPredictedMacroblock);
         return d;
       }, "offset 0x49 (73): expected slices that cover all 2 macroblocks of the picture that ends here, found 1"},
      {"slice over the previous one", [] {
         Bytes d = sample();
         unit(d, 0x00, binary(2, 10) + "010" + binary(0xFFFF, 16) + "0" "001" "0");
         unit(d, 0x01, "01000" "0" + kPredictedMacroblock);
         // This slice starts at address 0 again, although the slice before it already covered
         // address 0.
         unit(d, 0x01, "01000" "0" + kPredictedMacroblock + kPredictedMacroblock);
         return d;
       }, "expected a slice that starts at macroblock 1, the first that no slice before it covers, found 0"},
  };
  // Each case must fail, and its message must contain the expected text; where the text holds an
  // offset, that ties the error to one byte.
  for (const Case& c : cases) {
    const Bytes data = c.make();
    auto video = parseVideoStream("v.m1v", data, same);
    ASSERT_FALSE(video.ok()) << c.name;
    EXPECT_NE(video.error().message.find(c.expected), std::string::npos) << c.name << ": " << video.error().message;
  }
}

TEST(VideoStream, FindsStartCodesBehindZeroStuffing) {
  // Four zeros precede 01 B3, so that start code sits at offset 2; the final 00 00 01 has no code
  // byte behind it and is not found.
  const Bytes data = {0x00, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01};
  const auto codes = findStartCodes(data);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].offset, 2u);
  EXPECT_EQ(codes[0].code, 0xB3);
  EXPECT_EQ(codes[1].offset, 7u);
  EXPECT_EQ(codes[1].code, 0x00);
}

TEST(VideoStream, FindsStartCodesWhoseCodeIsOneAndNoneCutOff) {
  // 00 00 01 01 twice in a row, then 00 00 01 with no code byte behind it.
  const Bytes data = {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x07, 0x00, 0x00, 0x01};
  const auto codes = findStartCodes(data);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].offset, 0u);
  EXPECT_EQ(codes[0].code, 0x01);
  EXPECT_EQ(codes[1].offset, 4u);
  EXPECT_EQ(codes[1].code, 0x01);
  // With three bytes the search range is empty, so nothing is found even though the 01 has a byte
  // behind it.
  EXPECT_TRUE(findStartCodes(Bytes{0x00, 0x01, 0x01}).empty());
}

}  // namespace
}  // namespace yat::mpeg
