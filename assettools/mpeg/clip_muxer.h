// A system-layer writer: lays a video and an audio elementary stream out in
// fixed-size units, packs and packets as a layout states, with their time
// stamps and clock references, stuffing the video ahead of start codes where
// the layout needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "mpeg/stuffing_plan.h"

namespace yat::mpeg {

// Every packet fills the rest of its unit; video packets carry PTS and DTS
// where a picture start code begins in them and the byte 0x0F otherwise;
// audio packets carry a PTS each.
struct MuxLayout {
  std::size_t unitSize = 0;
  std::uint32_t muxRate = 0;                // units of 50 bytes per second
  std::vector<std::uint8_t> systemHeader;   // written whole behind the first pack header
  std::uint8_t videoStreamId = 0xE0;
  std::uint8_t audioStreamId = 0xC0;

  // Packet length fields of each stream's packets, in order.
  std::vector<std::uint16_t> videoPacketLengths;
  std::vector<std::uint16_t> audioPacketLengths;
  // Padding packets behind the last video and the last audio packet (0: none).
  std::uint16_t videoPaddingLength = 0;
  std::uint16_t audioPaddingLength = 0;

  // The first pack's units in order, true for an audio packet.
  std::vector<bool> firstPack;
  // Units of each video pack after the first. Every other audio packet opens a
  // one-unit pack of its own, placed ahead of the first video pack that
  // decodes well after it; `trailingAudioPacks` of them follow the video.
  std::vector<std::size_t> videoPackUnits;
  std::size_t trailingAudioPacks = 0;

  // Time stamps and clock references, 90 kHz.
  std::uint64_t firstVideoDts = 0;
  std::uint64_t pictureTicks = 0;
  std::uint64_t videoPtsAfterDts = 0;
  std::uint64_t firstAudioPts = 0;
  std::uint64_t audioFrameTicks = 0;
  std::size_t audioFrameBytes = 0;
  std::uint64_t firstScr = 0;
  std::uint64_t lastScr = 0;

  // The video stream once stuffed: its size, its pictures' sizes, its split
  // picture start codes and packets with time stamps.
  std::size_t videoBytes = 0;
  PictureSizeRange pictureSizes;
  std::size_t splitStartCodes = 0;
  std::size_t stampedVideoPackets = 0;
  std::uint32_t stuffingSeed = 0;
};

struct MuxReport {
  std::size_t rawVideoBytes = 0;
  std::size_t stuffingBytes = 0;
  std::size_t stuffingForSizes = 0;  // of which bring pictures to the size range and its ends
  std::size_t searchIterations = 0;
};

Expected<std::vector<std::uint8_t>> muxClip(const MuxLayout& layout, std::string_view videoFile,
                                            std::span<const std::uint8_t> video, std::string_view audioFile,
                                            std::span<const std::uint8_t> audio, MuxReport& report);

// Replaces GOP `gop` (counted from 0) of `base` by the same GOP of `other`, two
// encodings of the same pictures whose intra picture of that GOP must match.
Expected<std::vector<std::uint8_t>> spliceGop(std::string_view file, std::span<const std::uint8_t> base,
                                              std::span<const std::uint8_t> other, std::size_t gop);

// Clears the closed GOP flag of every GOP header.
void openGops(std::vector<std::uint8_t>& video);

}  // namespace yat::mpeg
