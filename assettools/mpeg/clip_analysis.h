// A multiplexed clip read through all its layers: the system stream, the
// video stream down to its slices and the audio stream down to its frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "mpeg/audio_stream.h"
#include "mpeg/system_stream.h"
#include "mpeg/video_stream.h"

namespace yat::mpeg {

struct ClipAnalysis {
  std::string file;
  SystemStream system;
  ElementaryStream videoBytes;
  ElementaryStream audioBytes;
  VideoStream video;
  AudioStream audio;
};

Expected<ClipAnalysis> analyseClip(std::string_view file, std::span<const std::uint8_t> data,
                                   std::uint8_t videoStreamId, std::uint8_t audioStreamId,
                                   VideoDepth depth = VideoDepth::kMacroblocks);

// The steps of analyseClip, so that a check can judge each layer before it
// reads the next and a fault is named where it is, not where it shows later.
// The first fills `system` and the two gathered streams.
Expected<ClipAnalysis> analyseSystemLayer(std::string_view file, std::span<const std::uint8_t> data,
                                          std::uint8_t videoStreamId, std::uint8_t audioStreamId);
Status analyseVideo(ClipAnalysis& clip, VideoDepth depth = VideoDepth::kMacroblocks);
Status analyseAudio(ClipAnalysis& clip);

// Index of the packet (among those of `runs`) that holds a byte of its stream.
std::size_t runHolding(const ElementaryStream& stream, std::uint64_t streamOffset);

}  // namespace yat::mpeg
