// The system-layer writer for variant A's clip: lays a video and an audio
// elementary stream out in the clip's units, packs and packets, with its time
// stamps and clock references, stuffing the video ahead of start codes where
// the layout needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace yat::mpeg {

struct MuxReport {
  std::size_t rawVideoBytes = 0;
  std::size_t stuffingBytes = 0;
  std::size_t stuffingForSizes = 0;  // of which bring pictures to the size range and its ends
  std::size_t searchIterations = 0;
};

Expected<std::vector<std::uint8_t>> muxClip(std::string_view videoFile, std::span<const std::uint8_t> video,
                                            std::string_view audioFile, std::span<const std::uint8_t> audio,
                                            MuxReport& report);

// Replaces GOP `gop` (counted from 0) of `base` by the same GOP of `other`, two
// encodings of the same pictures whose intra picture of that GOP must match.
Expected<std::vector<std::uint8_t>> spliceGop(std::string_view file, std::span<const std::uint8_t> base,
                                              std::span<const std::uint8_t> other, std::size_t gop);

// Clears the closed GOP flag of every GOP header.
void openGops(std::vector<std::uint8_t>& video);

// The lengths of the clip's video packets, in order.
std::vector<std::uint16_t> clipVideoPacketLengths();
// Units of each video pack after the first, in order (the second pack first).
std::vector<std::size_t> clipVideoPackUnits();

}  // namespace yat::mpeg
