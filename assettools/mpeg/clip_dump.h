// A readable listing of a multiplexed stream: units, packs, packets per
// stream with time stamps, GOPs, pictures, slices and audio frames. Places
// are counted in units of `unitSize` bytes as well as in bytes.
#pragma once

#include <cstddef>
#include <string>

#include "mpeg/clip_analysis.h"

namespace yat::mpeg {

std::string dumpClip(const ClipAnalysis& clip, std::size_t unitSize);

}  // namespace yat::mpeg
