// Variant A's clip as the muxer lays it out: its packets and packs, drawn
// from the clip's figures, and the multiplexing of its two streams checked
// against every figure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "mpeg/clip_analysis.h"
#include "mpeg/clip_muxer.h"

namespace yat::package::clip {

// The lengths of the clip's video and audio packets, in order.
std::vector<std::uint16_t> videoPacketLengths();
std::vector<std::uint16_t> audioPacketLengths();
// Units of each video pack after the first, in order (the second pack first).
std::vector<std::size_t> videoPackUnits();

mpeg::MuxLayout muxLayout();

// Lays the two streams out as the clip and checks the result against every
// figure; the streams must hold the clip's pictures and audio frames.
Expected<std::vector<std::uint8_t>> muxClip(std::string_view videoFile, std::span<const std::uint8_t> video,
                                            std::string_view audioFile, std::span<const std::uint8_t> audio,
                                            mpeg::MuxReport& report);

// Any multiplexed stream read with the clip's stream IDs.
Expected<mpeg::ClipAnalysis> analyseClip(std::string_view file, std::span<const std::uint8_t> data);

}  // namespace yat::package::clip
