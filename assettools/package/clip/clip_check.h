// The checker of variant A's clip: verifies every figure of the clip table
// and reports the first deviation with its byte offset.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "mpeg/clip_analysis.h"

namespace yat::package::clip {

// Parses the clip through every layer and checks it against the figures.
Status checkClip(std::string_view file, std::span<const std::uint8_t> data);

// The checks of an already parsed clip, in file order of their subjects.
Status checkSystemLayer(const mpeg::ClipAnalysis& clip, std::span<const std::uint8_t> data);
Status checkVideoLayer(const mpeg::ClipAnalysis& clip);
Status checkAudioLayer(const mpeg::ClipAnalysis& clip);
Status checkTimeStamps(const mpeg::ClipAnalysis& clip);

}  // namespace yat::package::clip
