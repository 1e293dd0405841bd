#include "mpeg/clip_muxer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "mpeg/clip_analysis.h"
#include "mpeg/system_stream.h"
#include "mpeg/test_bytes.h"

namespace yat::mpeg {
namespace {

using testing::append;
using testing::Bytes;

// A GOP reduced to its start codes: sequence header, GOP header (closed
// unless `open`; picture 1 of its second, broken link), an I picture and a P
// picture whose bodies are the given bytes.
void gop(ByteWriter& out, std::uint8_t intra, std::uint8_t predicted, bool open = false) {
  append(out, {0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0x68, 0x15, 0xFF, 0xFF, 0xE0, 0x18});
  append(out, {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, static_cast<std::uint8_t>(open ? 0xA0 : 0xE0)});
  append(out, {0x00, 0x00, 0x01, 0x00, intra, intra});
  append(out, {0x00, 0x00, 0x01, 0x00, predicted, predicted, predicted});
}

TEST(ClipMuxer, SplicesOneGopFromASecondEncoding) {
  ByteWriter base, other, expected;
  gop(base, 0x11, 0x22);
  gop(base, 0x33, 0x44);
  gop(base, 0x55, 0x66);
  gop(other, 0x11, 0x22);
  gop(other, 0x33, 0x77);
  gop(other, 0x55, 0x66);
  gop(expected, 0x11, 0x22);
  gop(expected, 0x33, 0x77);
  gop(expected, 0x55, 0x66);
  auto spliced = spliceGop("w.m1v", base.view(), other.view(), 1);
  ASSERT_TRUE(spliced.ok()) << spliced.error().message;
  EXPECT_EQ(*spliced, expected.view());
}

TEST(ClipMuxer, RefusesASpliceOfDifferentIntraPicturesOrAMissingGop) {
  ByteWriter base, other;
  gop(base, 0x11, 0x22);
  gop(other, 0x12, 0x22);
  auto differing = spliceGop("w.m1v", base.view(), other.view(), 0);
  ASSERT_FALSE(differing.ok());
  EXPECT_EQ(differing.error().message, "w.m1v: expected the same intra picture at the head of GOP 0 in both encodings");
  auto missing = spliceGop("w.m1v", base.view(), base.view(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "w.m1v: expected GOP 1 with two pictures in both encodings");
}

TEST(ClipMuxer, OpensEveryGop) {
  ByteWriter video, expected;
  gop(video, 0x11, 0x22);
  gop(video, 0x33, 0x44);
  gop(expected, 0x11, 0x22, true);
  gop(expected, 0x33, 0x44, true);
  // Only the closed GOP flags change: the time code, the broken link flag and
  // picture bytes of 0xB8 and 0xE0 stay.
  gop(video, 0xB8, 0xE0);
  gop(expected, 0xB8, 0xE0, true);
  Bytes opened = video.take();
  openGops(opened);
  EXPECT_EQ(opened, expected.view());
}

// Layer II frames of 576 bytes (128 kbit/s, 32 kHz, stereo) that allocate no
// bits to any subband: a header and zeros.
Bytes silentFrames(std::size_t count) {
  ByteWriter out;
  for (std::size_t k = 0; k < count; ++k) {
    append(out, {0xFF, 0xFD, 0x88, 0x04});
    out.fill(572);
  }
  return out.take();
}

TEST(ClipMuxer, RefusesAnIncompleteLayoutOrAudioThatDoesNotFillItsPackets) {
  const Bytes audio = silentFrames(2);
  MuxReport report;
  MuxLayout layout;
  auto muxed = muxClip(layout, "v.m1v", {}, "a.mp2", audio, report);
  ASSERT_FALSE(muxed.ok());
  EXPECT_EQ(muxed.error().message, "v.m1v: expected a layout with a unit size, a mux rate and an audio frame size");

  layout.unitSize = 1024;
  layout.muxRate = 3'528;
  layout.audioFrameBytes = 576;
  layout.audioPacketLengths = {400, 300};  // 395 + 295 bytes of payload behind the PTS
  muxed = muxClip(layout, "v.m1v", {}, "a.mp2", audio, report);
  ASSERT_FALSE(muxed.ok());
  EXPECT_EQ(muxed.error().message, "a.mp2: expected 690 bytes of audio to fill its packets exactly, found 1152");

  layout.audioPacketLengths = {2};
  muxed = muxClip(layout, "v.m1v", {}, "a.mp2", audio, report);
  ASSERT_FALSE(muxed.ok());
  EXPECT_EQ(muxed.error().message, "a.mp2: expected audio packets of at least 5 bytes");

  layout.audioPacketLengths = {581, 581};
  layout.videoPacketLengths = {400, 9};
  muxed = muxClip(layout, "v.m1v", {}, "a.mp2", audio, report);
  ASSERT_FALSE(muxed.ok());
  EXPECT_EQ(muxed.error().message, "v.m1v: expected video packets of at least 10 bytes");
}

// A start code and the bits of a header or slice, zero-filled to a byte boundary.
void unit(ByteWriter& out, std::uint8_t code, const std::string& bits) {
  append(out, {0x00, 0x00, 0x01, code});
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t j = 0; j < 8 && i + j < bits.size(); ++j) {
      if (bits[i + j] == '1') byte = static_cast<std::uint8_t>(byte | (0x80 >> j));
    }
    out.u8(byte);
  }
}

std::string binary(unsigned value, unsigned width) {
  std::string bits;
  for (unsigned i = width; i-- > 0;) bits += ((value >> i) & 1u) ? '1' : '0';
  return bits;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Two GOPs, I P P and I P, of 21, 15, 16, 24 and 15 bytes, with zero bytes
// ahead of the second sequence header and ahead of the last picture.
Bytes smallVideo(std::size_t aheadOfSecondGop, std::size_t aheadOfLastPicture) {
  const std::string sequence = binary(352, 12) + binary(288, 12) + "0001" "0011" + binary(2'875, 18) + "1" +
                               binary(20, 10) + "000";
  const std::string intraMacroblock = "1" "1" "10010" "10010" "10010" "10010" "0010" "0010";
  const std::string skipFreeMotion = "1" "001" "1" "1";  // increment 1, forward motion (0, 0), nothing coded
  auto intra = [](unsigned reference) { return binary(reference, 10) + "001" + binary(0xFFFF, 16) + "0"; };
  auto predicted = [](unsigned reference) { return binary(reference, 10) + "010" + binary(0xFFFF, 16) + "0" "001" "0"; };
  ByteWriter out;
  unit(out, 0xB3, sequence);
  unit(out, 0xB8, "0" "00000" "000000" "1" "000000" "000000" "0" "0");
  unit(out, 0x00, intra(0));
  unit(out, 0x01, "01000" "0" + repeat(intraMacroblock, 2));
  unit(out, 0x00, predicted(1));
  unit(out, 0x01, "01000" "0" + skipFreeMotion);
  unit(out, 0x00, predicted(2));
  unit(out, 0x01, "01000" "0" + repeat(skipFreeMotion, 2));
  out.fill(aheadOfSecondGop);
  unit(out, 0xB3, sequence);
  unit(out, 0xB8, "0" "00000" "000000" "1" "000011" "000000" "0" "0");
  unit(out, 0x00, intra(0));
  unit(out, 0x01, "01000" "0" + repeat(intraMacroblock, 3));
  out.fill(aheadOfLastPicture);
  unit(out, 0x00, predicted(1));
  unit(out, 0x01, "01000" "0" + skipFreeMotion);
  return out.take();
}

// Three units of 1,024 bytes: a first pack of the one video packet (with a
// padding packet) and an audio packet, then an audio pack with the last audio
// packet and a padding packet.
MuxLayout smallLayout() {
  MuxLayout layout;
  layout.unitSize = 1024;
  layout.muxRate = 3'528;
  layout.systemHeader = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x1B, 0x91,
                         0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};
  layout.videoPacketLengths = {151};  // 141 bytes of video behind PTS and DTS
  layout.audioPacketLengths = {1018, 720};
  layout.videoPaddingLength = 831;
  layout.audioPaddingLength = 280;
  layout.firstPack = {false, true};
  layout.trailingAudioPacks = 1;
  layout.firstVideoDts = 9'000;
  layout.pictureTicks = 3'000;
  layout.videoPtsAfterDts = 3'000;
  layout.firstAudioPts = 9'500;
  layout.audioFrameTicks = 3'240;
  layout.audioFrameBytes = 576;
  layout.firstScr = 0;
  layout.lastScr = 10'000;
  layout.videoBytes = 141;
  layout.pictureSizes = {21, 30, 15, 20};
  layout.stampedVideoPackets = 1;
  layout.stuffingSeed = 1;
  return layout;
}

TEST(ClipMuxer, LaysStreamsOutAsTheLayoutStates) {
  const Bytes video = smallVideo(0, 0);
  ASSERT_EQ(video.size(), 131u);
  const Bytes audio = silentFrames(3);
  MuxReport report;
  auto muxed = muxClip(smallLayout(), "v.m1v", video, "a.mp2", audio, report);
  ASSERT_TRUE(muxed.ok()) << muxed.error().message;
  ASSERT_EQ(muxed->size(), 3u * 1024);
  EXPECT_EQ(report.rawVideoBytes, 131u);
  EXPECT_EQ(report.stuffingBytes, 10u);

  // The small video's pictures hold a few macroblocks each, not a whole
  // picture's: read down to the slice headers.
  auto clip = analyseClip("m.mpg", *muxed, 0xE0, 0xC0, VideoDepth::kSliceHeaders);
  ASSERT_TRUE(clip.ok()) << clip.error().message;
  const SystemStream& system = clip->system;
  ASSERT_EQ(system.packs.size(), 2u);
  EXPECT_EQ(system.packs[0].scr, 0u);
  EXPECT_EQ(system.packs[1].scr, 10'000u);
  EXPECT_EQ(system.packs[1].offset, 2048u);
  EXPECT_EQ(system.packs[0].muxRate, 3'528u);
  ASSERT_EQ(system.systemHeaders.size(), 1u);
  EXPECT_EQ(system.systemHeaders[0].offset, 12u);
  struct Want {
    std::uint8_t stream;
    std::uint64_t offset;
    std::uint16_t length;
    std::optional<std::uint64_t> pts, dts;
  };
  const Want want[] = {
      {0xE0, 30, 151, 12'000, 9'000},       // picture 0
      {0xBE, 187, 831, {}, {}},
      {0xC0, 1024, 1018, 9'500, {}},        // frame 0
      {0xC0, 2060, 720, 9'500 + 2 * 3'240, {}},  // frame 2 is the first to begin in it
      {0xBE, 2786, 280, {}, {}},
  };
  ASSERT_EQ(system.packets.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Packet& packet = system.packets[i];
    EXPECT_EQ(packet.streamId, want[i].stream) << i;
    EXPECT_EQ(packet.offset, want[i].offset) << i;
    EXPECT_EQ(packet.length, want[i].length) << i;
    EXPECT_EQ(packet.pts, want[i].pts) << i;
    EXPECT_EQ(packet.dts, want[i].dts) << i;
  }
  // The extremes set the stuffing: the second I picture to 30 bytes, the
  // second P picture to 20.
  EXPECT_EQ(clip->videoBytes.bytes, smallVideo(4, 6));
  EXPECT_EQ(clip->audioBytes.bytes, audio);
}

}  // namespace
}  // namespace yat::mpeg
