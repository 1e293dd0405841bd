/*
 * Tests the system stream readers and writers against a small hand-built stream. sample() writes a
 * pack, an 18-byte system header, a video packet with PTS and DTS, and an audio packet with a PTS.
 * It follows them with a second pack at the largest clock, a video packet with stuffing and an STD
 * buffer field but no stamp, and a padding packet. The read test checks the parsed fields and the
 * gathered video payload. Each broken-stream case damages one byte or the size of a fresh copy and
 * expects the error with its file offset.
 */
#include "mpeg/system_stream.h"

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

// The length field covers header and payload; payload bytes count up from 1, truncated to 8 bits.
void packet(ByteWriter& out, std::uint8_t stream, const Bytes& header, std::size_t payload) {
  putPacketStart(out, stream, static_cast<std::uint16_t>(header.size() + payload));
  out.bytes(header);
  for (std::size_t i = 0; i < payload; ++i) out.u8(static_cast<std::uint8_t>(i + 1));
}

// Ten bytes: a PTS with prefix 0011, then a DTS with prefix 0001, the form readPacket parses as a
// stamped header.
Bytes stamps(std::uint64_t pts, std::uint64_t dts) {
  ByteWriter out;
  putTimeStamp(out, 0b0011, pts);
  putTimeStamp(out, 0b0001, dts);
  return out.take();
}

Bytes sample() {
  ByteWriter out;
  putPackHeader(out, 0, 3'528);
  // System header of length 12: 80 1B 91 holds rate bound 3'528 between markers, and 04 and 21
  // give audio and video bounds of 1 with all flags clear. FF is the reserved byte, then two
  // entries: E0 E0 E6 (scale set, size 230) and C0 C0 20 (size 32).
  append(out, {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x1B, 0x91, 0x04, 0x21, 0xFF,
               0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20});
  packet(out, 0xE0, stamps(90'000, 87'000), 20);
  ByteWriter audioStamp;
  putTimeStamp(audioStamp, 0b0010, 91'234);
  packet(out, 0xC0, audioStamp.view(), 7);
  putPackHeader(out, 8'589'934'591, 3'528);  // the largest 33-bit clock
  packet(out, 0xE0, {0xFF, 0xFF, 0x40, 0x10, 0x0F}, 3);  // stuffing, STD buffer, no stamp
  putPaddingPacket(out, 5);
  return out.take();
}

TEST(SystemStream, WritesPackHeadersStampsAndPaddingBitForBit) {
  ByteWriter out;
  putPackHeader(out, 0, 3'528);
  putTimeStamp(out, 0b0011, 0x1'2345'6789);
  putPaddingPacket(out, 4);
  EXPECT_EQ(out.view(), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91,
                               0x39, 0x8D, 0x15, 0xCF, 0x13,  // 0011 100 1, then 15 + 1 and 15 + 1 bits
                               0x00, 0x00, 0x01, 0xBE, 0x00, 0x04, 0x0F, 0xFF, 0xFF, 0xFF}));
}

TEST(SystemStream, ReadsPacksHeadersPacketsAndStamps) {
  const Bytes data = sample();
  auto stream = parseSystemStream("s.mpg", data);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_EQ(stream->packs.size(), 2u);
  EXPECT_EQ(stream->packs[0].muxRate, 3'528u);
  EXPECT_EQ(stream->packs[1].scr, 8'589'934'591u);
  ASSERT_EQ(stream->systemHeaders.size(), 1u);
  const SystemHeader& header = stream->systemHeaders[0];
  EXPECT_EQ(header.rateBound, 3'528u);
  EXPECT_EQ(header.audioBound, 1u);
  EXPECT_EQ(header.videoBound, 1u);
  ASSERT_EQ(header.streams.size(), 2u);
  EXPECT_EQ(header.streams[0].streamId, 0xE0);
  EXPECT_TRUE(header.streams[0].bufferBoundScale);
  EXPECT_EQ(header.streams[0].bufferSizeBound, 230u);
  EXPECT_EQ(header.streams[1].bufferSizeBound, 32u);
  ASSERT_EQ(stream->packets.size(), 4u);
  EXPECT_EQ(*stream->packets[0].pts, 90'000u);
  EXPECT_EQ(*stream->packets[0].dts, 87'000u);
  EXPECT_EQ(stream->packets[0].payloadSize, 20u);
  EXPECT_EQ(*stream->packets[1].pts, 91'234u);
  EXPECT_FALSE(stream->packets[1].dts.has_value());
  EXPECT_EQ(stream->packets[2].pack, 1u);
  EXPECT_EQ(stream->packets[2].stuffingBytes, 2u);
  EXPECT_TRUE(stream->packets[2].hasStdBuffer);
  EXPECT_EQ(stream->packets[2].stdBufferSize, 16u);
  EXPECT_FALSE(stream->packets[2].pts.has_value());
  EXPECT_EQ(stream->packets[3].streamId, 0xBE);
  EXPECT_FALSE(stream->endCodeOffset.has_value());

  const ElementaryStream video = gatherStream(*stream, data, 0xE0);
  // 23 bytes: the 20 of the first video packet and the 3 of the last, so offset 21 is one byte
  // into the second run.
  ASSERT_EQ(video.bytes.size(), 23u);
  EXPECT_EQ(video.fileOffsetOf(0), stream->packets[0].payloadOffset);
  EXPECT_EQ(video.fileOffsetOf(21), stream->packets[2].payloadOffset + 1);
}

TEST(SystemStream, EndCodeClosesTheStream) {
  Bytes data = sample();
  data.insert(data.end(), {0x00, 0x00, 0x01, 0xB9});
  auto stream = parseSystemStream("s.mpg", data);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  EXPECT_EQ(*stream->endCodeOffset, data.size() - 4);
  // A single byte behind the end code must be refused.
  data.push_back(0);
  EXPECT_FALSE(parseSystemStream("s.mpg", data).ok());
}

struct BrokenCase {
  const char* name;
  std::function<void(Bytes&)> breakIt;
  const char* message;
};

TEST(SystemStream, RejectsBrokenStreamsWithTheOffset) {
  // The first packet follows the 12-byte pack header and the 18-byte system header, so its start
  // code is at 30, its length field at 34 and its body at 36.
  const std::size_t firstPacket = 12 + 18;
  // "clock marker" clears the marker behind clock bits 21-15, "system header length" sets the
  // length's low byte at 17 to 2, and "stamp prefix" sets the first body byte to one that is
  // neither 0xFF, an STD buffer byte, a stamp prefix nor 0x0F.
  const BrokenCase cases[] = {
      {"empty", [](Bytes& d) { d.clear(); }, "s.mpg: empty file, expected a pack header"},
      {"opens with a packet", [](Bytes& d) { d.erase(d.begin(), d.begin() + 30); },
       "s.mpg: offset 0x0 (0): expected a pack header (00 00 01 BA) at the start of the stream"},
      {"truncated pack header", [](Bytes& d) { d.resize(9); },
       "s.mpg: offset 0x0 (0): expected a 12-byte pack header (12 bytes, 9 left)"},
      {"pack prefix", [](Bytes& d) { d[4] = 0x41; },
       "s.mpg: offset 0x4 (4): expected the bits 0010 ahead of the system clock reference"},
      {"clock marker", [](Bytes& d) { d[6] &= 0xFE; }, "s.mpg: offset 0x6 (6): expected system clock reference marker bit set to 1"},
      {"packet length past the end", [firstPacket](Bytes& d) { d[firstPacket + 4] = 0x7F; },
       "s.mpg: offset 0x22 (34): expected a packet length within the file"},
      {"wrong start code", [firstPacket](Bytes& d) { d[firstPacket + 3] = 0xB3; },
       "s.mpg: offset 0x1e (30): expected a pack, system header, packet or end start code, found 00 00 01 B3"},
      {"garbage", [firstPacket](Bytes& d) { d[firstPacket + 1] = 0x47; },
       "s.mpg: offset 0x1e (30): expected a start code 00 00 01"},
      {"stamp prefix", [firstPacket](Bytes& d) { d[firstPacket + 6] = 0x81; },
       "s.mpg: offset 0x24 (36): expected a time stamp (prefix 0010 or 0011) or the byte 0x0F, found 0x81"},
      {"trailing bytes", [](Bytes& d) { d.push_back(0); d.push_back(0); }, "expected a start code (4 bytes, 2 left)"},
      {"system header length", [](Bytes& d) { d[17] = 0x02; }, "expected a system header length of at least 6"},
  };
  for (const BrokenCase& c : cases) {
    Bytes data = sample();
    c.breakIt(data);
    auto stream = parseSystemStream("s.mpg", data);
    ASSERT_FALSE(stream.ok()) << c.name;
    // Messages are matched as substrings, so a case may give only part of a message.
    EXPECT_NE(stream.error().message.find(c.message), std::string::npos) << c.name << ": " << stream.error().message;
  }
}

TEST(SystemStream, RejectsMoreThanSixteenStuffingBytes) {
  ByteWriter data;
  putPackHeader(data, 0, 1);
  // 17 stuffing bytes, one over the limit, then the 0x0F header byte.
  Bytes header(17, 0xFF);
  header.push_back(0x0F);
  packet(data, 0xC0, header, 1);
  auto stream = parseSystemStream("s.mpg", data.view());
  ASSERT_FALSE(stream.ok());
  EXPECT_NE(stream.error().message.find("at most 16 stuffing bytes"), std::string::npos);
}

}  // namespace
}  // namespace yat::mpeg
