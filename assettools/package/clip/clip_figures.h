// The figures of variant A's video clip ("MPG" 104): one table that the
// checker verifies and the muxer lays the clip out by, so the two cannot
// drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace yat::package::clip {

// System layer.
inline constexpr std::size_t kUnitSize = 2048;
inline constexpr std::size_t kUnitCount = 337;
inline constexpr std::size_t kFileSize = kUnitSize * kUnitCount;  // 690,176
inline constexpr std::size_t kPackCount = 174;
inline constexpr std::uint32_t kMuxRate = 1'101'366;  // units of 50 bytes per second
inline constexpr std::uint64_t kFirstScr = 0;
inline constexpr std::uint64_t kLastScr = 969'419;

inline constexpr std::size_t kPackHeaderSize = 12;
inline constexpr std::array<std::uint8_t, 18> kSystemHeader = {
    0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0xA1, 0x9C, 0x6D,
    0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};

inline constexpr std::uint8_t kVideoStreamId = 0xE0;
inline constexpr std::uint8_t kAudioStreamId = 0xC0;
inline constexpr std::uint8_t kPaddingStreamId = 0xBE;

// Packet length fields of the five unit forms.
inline constexpr std::uint16_t kFirstUnitLength = 2012;     // behind pack and system header
inline constexpr std::uint16_t kPackOpeningLength = 2030;   // behind a pack header
inline constexpr std::uint16_t kPlainUnitLength = 2042;     // a unit with one packet only
inline constexpr std::size_t kLastVideoUnit = 332;          // numbered from 1
inline constexpr std::uint16_t kLastVideoLength = 1428;
inline constexpr std::uint16_t kFirstPaddingLength = 608;
inline constexpr std::uint16_t kLastAudioLength = 1739;
inline constexpr std::uint16_t kLastPaddingLength = 285;

// Packs: the first spans 36 units (video, audio, 33 video, audio), the second
// is a video pack of 16 units, every later audio packet opens a one-unit pack,
// and the later video packs have these sizes in units.
inline constexpr std::size_t kFirstPackUnits = 36;
inline constexpr std::size_t kFirstPackAudioUnit = 2;       // units 2 and 36 hold audio
inline constexpr std::size_t kSecondPackUnits = 16;
struct PackSizeCount {
  std::size_t units;
  std::size_t packs;
};
// Video packs after the first, the second included.
inline constexpr std::array<PackSizeCount, 5> kVideoPackSizes = {
    {{1, 66}, {5, 15}, {6, 7}, {7, 3}, {16, 1}}};
inline constexpr std::size_t kVideoPackCount = 92;
inline constexpr std::size_t kAudioPackCount = 81;          // after the first pack

// Packets per stream.
inline constexpr std::size_t kVideoPackets = 254;
inline constexpr std::size_t kVideoPacketsWithTimeStamps = 108;
inline constexpr std::size_t kAudioPackets = 83;
inline constexpr std::size_t kPaddingPackets = 2;
inline constexpr std::size_t kSplitPictureStartCodes = 1;  // split after its first byte

// Time stamps, 90 kHz clock.
inline constexpr std::uint64_t kFirstVideoDts = 45'000;
inline constexpr std::uint64_t kPictureTicks = 3'000;
inline constexpr std::uint64_t kVideoPtsAfterDts = 3'000;
inline constexpr std::uint64_t kFirstAudioPts = 47'098;
inline constexpr std::uint64_t kAudioFrameTicks = 2'160;

// Video stream.
inline constexpr std::size_t kVideoBytes = 515'694;
inline constexpr std::array<std::uint8_t, 12> kSequenceHeader = {
    0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0x68, 0x15, 0xFF, 0xFF, 0xE0, 0x18};
inline constexpr unsigned kWidth = 640;
inline constexpr unsigned kHeight = 360;
inline constexpr std::size_t kGopCount = 27;
inline constexpr std::size_t kGopPictures = 12;
inline constexpr std::size_t kLastGopPictures = 2;
inline constexpr std::size_t kPictureCount = 314;
inline constexpr std::size_t kIPictures = 27;
inline constexpr std::size_t kPPictures = 287;
inline constexpr unsigned kPicturesPerSecond = 30;
inline constexpr std::uint32_t kVbvDelay = 0xFFFF;
inline constexpr std::size_t kPicturesWithForwardFCode2 = 1;  // every other P picture has 1
inline constexpr std::size_t kMinIPictureBytes = 9'660;
inline constexpr std::size_t kMaxIPictureBytes = 25'269;
inline constexpr std::size_t kMinPPictureBytes = 288;
inline constexpr std::size_t kMaxPPictureBytes = 23'039;
inline constexpr unsigned kMacroblockColumns = 40;
inline constexpr unsigned kMacroblockRows = 23;
inline constexpr std::array<unsigned, 5> kSliceRows = {1, 6, 10, 15, 19};
inline constexpr std::array<unsigned, 5> kIPictureSliceMacroblocks = {200, 160, 200, 160, 200};

// Audio stream.
inline constexpr std::size_t kAudioBytes = 167'808;
inline constexpr std::size_t kAudioFrameBytes = 384;
inline constexpr std::size_t kAudioFrames = 437;
inline constexpr std::array<std::uint8_t, 4> kAudioFrameHeader = {0xFF, 0xFD, 0x84, 0x04};
inline constexpr std::size_t kMaxAudioTrailingBits = 20;  // all zero: no ancillary data

}  // namespace yat::package::clip
