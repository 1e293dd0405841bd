// A readable listing of a multiplexed stream: units, packs, packets per
// stream with time stamps, GOPs, pictures, slices and audio frames.
#pragma once

#include <string>

#include "mpeg/clip_analysis.h"

namespace yat::mpeg {

std::string dumpClip(const ClipAnalysis& clip);

}  // namespace yat::mpeg
