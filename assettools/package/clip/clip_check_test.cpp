/*
 * Checks checkClip and the clip analysis against the committed clip. A suite fixture reads and
 * analyses the file once, and every test shares that state. The tests cover: the counts and stamps
 * the analysis finds, SCR pacing against the mux rate, whether each single-fault mutation is
 * reported with its expected message, whether remuxing the clip's own elementary streams gives
 * back its bytes, and whether the layout's packet lengths add up to the figures. Each mutation
 * works on a copy, so the shared bytes and analysis always describe the untouched clip.
 */
#include "package/clip/clip_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "package/clip/clip_figures.h"
#include "mpeg/system_stream.h"
#include "package/clip/clip_layout.h"

namespace yat::package::clip {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace yat::mpeg;

class Clip : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. clip_ keeps the analysis of the untouched bytes, and
  // the mutation test uses it to locate every byte it damages.
  static void SetUpTestSuite() {
    auto data = readFile(YM_CLIP_PATH);
    ASSERT_TRUE(data.ok()) << data.error().message;
    bytes_ = new Bytes(std::move(*data));
    auto clip = analyseClip("clip.mpg", *bytes_);
    ASSERT_TRUE(clip.ok()) << clip.error().message;
    clip_ = new ClipAnalysis(std::move(*clip));
  }
  // Deletes in reverse order of creation.
  static void TearDownTestSuite() {
    delete clip_;
    delete bytes_;
  }
  static Bytes* bytes_;
  static ClipAnalysis* clip_;
};
Bytes* Clip::bytes_ = nullptr;
ClipAnalysis* Clip::clip_ = nullptr;

// The whole pipeline, run on the untouched bytes, must report no deviation.
TEST_F(Clip, CommittedClipMeetsEveryFigure) {
  const Status status = checkClip("clip.mpg", *bytes_);
  EXPECT_TRUE(status.ok()) << status.error().message;
}

// The video byte count is where the last picture ends (offset plus coded size). Searching from
// rbegin finds the last matching packet. Only video packets that carry a DTS count, so the final
// stamped one is compared: its PTS is 3,000 ticks behind its DTS.
TEST_F(Clip, AnalysisSeesTheClipsStructure) {
  EXPECT_EQ(clip_->system.packs.size(), kPackCount);
  EXPECT_EQ(clip_->video.pictures.size(), kPictureCount);
  EXPECT_EQ(clip_->video.pictures.back().offset + clip_->video.pictures.back().codedSize, kVideoBytes);
  EXPECT_EQ(clip_->audio.frames.size(), kAudioFrames);
  const auto& packets = clip_->system.packets;
  const auto lastVideo = std::find_if(packets.rbegin(), packets.rend(),
                                      [](const Packet& p) { return p.streamId == kVideoStreamId && p.dts; });
  EXPECT_EQ(*lastVideo->dts, 984'000u);
  EXPECT_EQ(*lastVideo->pts, 987'000u);
  const auto lastAudio = std::find_if(packets.rbegin(), packets.rend(),
                                      [](const Packet& p) { return p.streamId == kAudioStreamId; });
  EXPECT_EQ(*lastAudio->pts, 982'378u);
  EXPECT_EQ(clip_->system.packs.back().scr, kLastScr);
}

// Neighbouring packs must have SCRs at least as far apart as their bytes take to send, with the
// mux rate counted in units of 50 bytes per second. For example, one 2,048-byte unit at 1,101,366
// (the rate the mux rate check expects) takes 2,048 × 90,000 / 55,068,300 ≈ 3.35 ticks. Failures
// name packs counting from 1.
TEST_F(Clip, ClockReferencesKeepPaceWithTheMuxRate) {
  const auto& packs = clip_->system.packs;
  for (std::size_t k = 1; k < packs.size(); ++k) {
    const std::uint64_t bytes = packs[k].offset - packs[k - 1].offset;
    // ticks of 1/90,000 s that the bytes take at 50 x mux rate bytes per second
    const double ticks = static_cast<double>(bytes) * 90'000.0 / (50.0 * kMuxRate);
    EXPECT_GE(static_cast<double>(packs[k].scr - packs[k - 1].scr), ticks) << "pack " << k + 1;
  }
}

// apply damages a copy, using offsets from the untouched analysis. expected only has to appear
// somewhere in the error message.
struct Mutation {
  const char* name;
  std::function<void(Bytes&, const ClipAnalysis&)> apply;
  const char* expected;
};

// Encodes value with the given prefix nibble through putTimeStamp, then overwrites as many bytes
// as the writer produced, starting at offset. The tests pass 0b0010 for SCRs and audio PTS, and
// 0b0001 for a video DTS.
void setClock(Bytes& data, std::uint64_t offset, unsigned prefix, std::uint64_t value) {
  ByteWriter stamp;
  putTimeStamp(stamp, prefix, value);
  std::copy(stamp.view().begin(), stamp.view().end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

// n counts down only over packets of the given stream, so n is zero-based. If the stream has fewer
// packets, the first packet of any stream is returned.
const Packet& nthPacket(const ClipAnalysis& clip, std::uint8_t stream, std::size_t n) {
  for (const Packet& packet : clip.system.packets) {
    if (packet.streamId == stream && n-- == 0) return packet;
  }
  return clip.system.packets.front();
}

// Maps an offset in the video elementary stream to its file offset, so a mutation can hit a stream
// byte wherever packet headers split the stream.
std::uint64_t videoAt(const ClipAnalysis& clip, std::uint64_t streamOffset) {
  return clip.videoBytes.fileOffsetOf(streamOffset);
}

// Only the first deviation is reported, so each mutation must create the earliest fault in the
// file for its expected message to show.
TEST_F(Clip, ReportsTheFirstDeviationWithItsOffset) {
  const Mutation mutations[] = {
      {"file too short", [](Bytes& d, const ClipAnalysis&) { d.resize(d.size() - 1); },
       "clip.mpg: offset 0xa87ff (690175): expected a clip of 690,176 bytes (337 units of 2,048), found 690175 bytes"},
      {"garbage in a unit", [](Bytes& d, const ClipAnalysis&) { d[100 * kUnitSize + 2] = 0x47; },
       "clip.mpg: offset 0x32000 (204800): expected a start code 00 00 01"},
      {"mux rate", [](Bytes& d, const ClipAnalysis& c) { d[c.system.packs[3].offset + 10] ^= 0x02; },
       "expected mux rate 1,101,366"},
      {"clock not rising", [](Bytes& d, const ClipAnalysis& c) {
         // Gives pack 11 the SCR of pack 10, so the clock no longer rises.
         setClock(d, c.system.packs[10].offset + 4, 0b0010, c.system.packs[9].scr);
       }, "expected an SCR above the previous pack's"},
      {"last clock", [](Bytes& d, const ClipAnalysis& c) {
         setClock(d, c.system.packs.back().offset + 4, 0b0010, kLastScr + 1);
       }, "expected SCR 969,419 in the last pack"},
      {"system header", [](Bytes& d, const ClipAnalysis& c) { d[c.system.systemHeaders[0].offset + 9] = 0x08; },
       "offset 0xc (12): expected the system header 00 00 01 BB"},
      {"padding byte", [](Bytes& d, const ClipAnalysis& c) { d[nthPacket(c, kPaddingStreamId, 0).payloadOffset + 9] = 0xFE; },
       "expected padding bytes of 0xFF"},
      {"end code in place of padding", [](Bytes& d, const ClipAnalysis& c) {
         // Shortens the second padding packet's length by 4 and puts an end code in the file's
         // last 4 bytes. The reported 281 is the expected 285 minus those 4.
         d[nthPacket(c, kPaddingStreamId, 1).offset + 5] -= 4;
         std::copy_n(Bytes{0x00, 0x00, 0x01, 0xB9}.begin(), 4, d.end() - 4);
       }, "clip.mpg: offset 0xa86e1 (689889): expected packet length 285 in unit 337, found 281"},
      {"video stamp", [](Bytes& d, const ClipAnalysis& c) {
         const Packet& p = nthPacket(c, kVideoStreamId, 5);
         ASSERT_TRUE(p.dts.has_value());
         // Moves the DTS of the sixth video packet by 3,000 ticks, the same gap as between the
         // last video packet's DTS and PTS.
         setClock(d, p.offset + 11, 0b0001, *p.dts + 3000);
       }, "expected DTS"},
      {"audio stamp", [](Bytes& d, const ClipAnalysis& c) {
         const Packet& p = nthPacket(c, kAudioStreamId, 5);
         setClock(d, p.offset + 6, 0b0010, *p.pts + 1);
       }, "expected audio PTS"},
      {"sequence header", [](Bytes& d, const ClipAnalysis& c) { d[videoAt(c, c.video.sequenceHeaders[1].offset + 7)] ^= 0x10; },
       "expected the sequence header 00 00 01 B3 28 01 68 15 FF FF E0 18"},
      {"closed GOP", [](Bytes& d, const ClipAnalysis& c) { d[videoAt(c, c.video.gops[0].offset + 7)] |= 0x40; },
       "expected GOP flags 0 and time code picture 0 at 30 per second"},
      {"temporal reference", [](Bytes& d, const ClipAnalysis& c) { d[videoAt(c, c.video.pictures[3].offset + 4)] ^= 0x80; },
       "expected temporal reference 3"},
      {"VBV delay", [](Bytes& d, const ClipAnalysis& c) { d[videoAt(c, c.video.pictures[5].offset + 6)] ^= 0x01; },
       "expected VBV delay 0xFFFF and no extra information"},
      {"f code", [](Bytes& d, const ClipAnalysis& c) { d[videoAt(c, c.video.pictures[7].offset + 7)] |= 0x01; },
       "expected full pel forward vector 0 and forward f code 1 or 2"},
      {"slice row", [](Bytes& d, const ClipAnalysis& c) { d[videoAt(c, c.video.pictures[8].slices[2].offset + 3)] = 0x0B; },
       "expected a slice at row 10 without extra information"},
      {"P slice not at the start of its row", [](Bytes& d, const ClipAnalysis& c) {
         // Behind 5 bits of quantiser scale and the extra bit: "011", increment 2.
         const std::uint64_t at = videoAt(c, c.video.pictures[9].slices[1].offset + 4);
         // Confirms the bits sit where the comment above says before they are rewritten, so a
         // changed clip fails here instead of producing a misleading mutation.
         ASSERT_EQ(d[at] & 0x06, 0x02);
         d[at] = static_cast<std::uint8_t>((d[at] & ~0x03) | 0x01);
         d[at + 1] |= 0x80;
       }, "expected a slice that starts at the first macroblock of row 6 (address increment 1), found 2"},
      {"slice data in a later packet than its slice start", [](Bytes& d, const ClipAnalysis&) {
         // Inside the third unit's video payload, in picture 0's first slice,
         // which began in the first unit: the offset is the damaged byte's.
         d[4143] ^= 0xFF;
         // File bytes 4143 and 4144 lie in the third unit, which spans bytes 4,096 to 6,143. The
         // error must carry a file offset, not a stream offset.
         d[4144] ^= 0xFF;
       }, "clip.mpg: offset 0x1031 (4145): expected an intra macroblock type (1 or 01)"},
      {"user data in place of a slice", [](Bytes& d, const ClipAnalysis& c) {
         // 0xB2 replaces the slice start code's last byte with the user data code.
         d[videoAt(c, c.video.pictures[30].slices[3].offset + 3)] = 0xB2;
       }, "expected no user data, extension or sequence end code in the video"},
      {"a second f code 2", [](Bytes& d, const ClipAnalysis& c) {
         // f code 001 -> 010 in the bits that follow the full pel flag.
         const std::uint64_t at = videoAt(c, c.video.pictures[200].offset + 7);
         d[at] |= 0x01;
         d[at + 1] &= 0x7F;
       }, "expected forward f code 1 (only one P picture has f code 2)"},
      // Faults below the system layer that would derail reading a layer
      // further down are named where they are.
      {"packet length past its unit", [](Bytes& d, const ClipAnalysis& c) {
         // Sets the high byte of the packet length to 0xFF, so the packet claims to run past the
         // end of its unit.
         d[nthPacket(c, kVideoStreamId, 30).offset + 4] = 0xFF;
       }, "expected an item that ends inside its 2,048-byte unit"},
      {"audio protection bit", [](Bytes& d, const ClipAnalysis& c) {
         // Toggles the lowest bit of the header's second byte, which turns FD into FC. The message
         // must name frame 200.
         d[c.audioBytes.fileOffsetOf(c.audio.frames[200].offset + 1)] ^= 0x01;
       }, "expected the audio frame header FF FD 84 04 (384 bytes) of frame 200"},
      {"audio header", [](Bytes& d, const ClipAnalysis& c) {
         d[c.audioBytes.fileOffsetOf(c.audio.frames[10].offset + 3)] = 0x00;
       }, "expected the audio frame header FF FD 84 04 (384 bytes)"},
      {"audio ancillary bit", [](Bytes& d, const ClipAnalysis& c) {
         const AudioFrame& frame = c.audio.frames[20];
         ASSERT_GT(frame.trailingBits, 0u);
         // The frame's last bit must be trailing padding rather than sample data, which the ASSERT
         // above ensures. Setting it gives the checker a nonzero padding bit.
         d[c.audioBytes.fileOffsetOf(frame.offset + frame.size - 1)] |= 0x01;
       }, "expected 0 to 20 zero bits behind the last sample of the frame, found "},
  };
  for (const Mutation& mutation : mutations) {
    // A fresh copy per mutation keeps faults from piling up and keeps clip_'s offsets valid.
    Bytes data = *bytes_;
    mutation.apply(data, *clip_);
    const Status status = checkClip("clip.mpg", data);
    ASSERT_FALSE(status.ok()) << mutation.name;
    EXPECT_NE(status.error().message.find(mutation.expected), std::string::npos)
        << mutation.name << ": " << status.error().message;
  }
}

// Rebuilding the clip from its own elementary streams must give identical bytes and need no
// stuffing.
TEST_F(Clip, RemuxOfItsOwnStreamsGivesTheSameBytes) {
  MuxReport report;
  auto remuxed = muxClip("video", clip_->videoBytes.bytes, "audio", clip_->audioBytes.bytes, report);
  ASSERT_TRUE(remuxed.ok()) << remuxed.error().message;
  EXPECT_EQ(report.stuffingBytes, 0u);
  EXPECT_TRUE(*remuxed == *bytes_);
}

TEST(ClipLayout, PacketLengthsAddUpToTheFigures) {
  const auto lengths = videoPacketLengths();
  ASSERT_EQ(lengths.size(), kVideoPackets);
  const std::size_t total = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
  // Each stamped video packet adds 10 bytes beyond its payload and each unstamped one adds 1. What
  // is left after removing both is exactly the video stream's size.
  EXPECT_EQ(total - 10 * kVideoPacketsWithTimeStamps - (kVideoPackets - kVideoPacketsWithTimeStamps), kVideoBytes);
  const auto packs = videoPackUnits();
  EXPECT_EQ(packs.size(), kVideoPackCount);
  EXPECT_EQ(packs.front(), kSecondPackUnits);
  EXPECT_EQ(packs.back(), 5u);
  // The first pack, the video packs and one unit per audio pack together fill every unit of the
  // clip.
  EXPECT_EQ(kFirstPackUnits + std::accumulate(packs.begin(), packs.end(), std::size_t{0}) + kAudioPackCount, kUnitCount);
}

}  // namespace
}  // namespace yat::package::clip
