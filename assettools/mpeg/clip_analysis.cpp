/*
 * Reads a clip layer by layer. The system stream is parsed from the whole file, and the packets of
 * the chosen video and audio stream ids are gathered into two contiguous streams. Each stream is
 * then parsed with a callback that turns its stream offsets back into file offsets, so that errors
 * name a place in the file. analyseClip runs the three steps in order and returns the first
 * failure.
 */
#include "mpeg/clip_analysis.h"

#include <algorithm>

namespace yat::mpeg {

Expected<ClipAnalysis> analyseSystemLayer(std::string_view file, std::span<const std::uint8_t> data,
                                          std::uint8_t videoStreamId, std::uint8_t audioStreamId) {
  ClipAnalysis clip;
  clip.file = std::string(file);
  YAT_ASSIGN(system, parseSystemStream(file, data));
  clip.system = std::move(system);
  clip.videoBytes = gatherStream(clip.system, data, videoStreamId);
  clip.audioBytes = gatherStream(clip.system, data, audioStreamId);
  return clip;
}

Status analyseVideo(ClipAnalysis& clip, VideoDepth depth) {
  const ElementaryStream& bytes = clip.videoBytes;
  YAT_ASSIGN(video, parseVideoStream(clip.file, bytes.bytes,
                                     [&bytes](std::uint64_t offset) { return bytes.fileOffsetOf(offset); }, depth));
  clip.video = std::move(video);
  return {};
}

Status analyseAudio(ClipAnalysis& clip) {
  const ElementaryStream& bytes = clip.audioBytes;
  YAT_ASSIGN(audio, parseAudioStream(clip.file, bytes.bytes,
                                     [&bytes](std::uint64_t offset) { return bytes.fileOffsetOf(offset); }));
  clip.audio = std::move(audio);
  return {};
}

Expected<ClipAnalysis> analyseClip(std::string_view file, std::span<const std::uint8_t> data,
                                   std::uint8_t videoStreamId, std::uint8_t audioStreamId, VideoDepth depth) {
  YAT_ASSIGN(clip, analyseSystemLayer(file, data, videoStreamId, audioStreamId));
  YAT_TRY(analyseVideo(clip, depth));
  YAT_TRY(analyseAudio(clip));
  return clip;
}

std::size_t runHolding(const ElementaryStream& stream, std::uint64_t streamOffset) {
  auto it = std::upper_bound(stream.runs.begin(), stream.runs.end(), streamOffset,
                             [](std::uint64_t value, const ElementaryStream::Run& run) {
                               return value < run.streamOffset;
                             });
  // The runs must be sorted by stream offset, because the last run starting at or before the
  // offset holds it. With runs at 0, 100 and 250, offset 120 gives index 1. An offset ahead of the
  // first run, or no runs at all, gives 0.
  return it == stream.runs.begin() ? 0 : static_cast<std::size_t>(it - stream.runs.begin()) - 1;
}

}  // namespace yat::mpeg
