// Arbitrary bytes through every reader of the module: as a multiplexed clip
// (analysis and listing) and as bare video and audio streams.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mpeg/clip_analysis.h"
#include "mpeg/clip_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto clip = yat::mpeg::analyseClip("fuzz", bytes, 0xE0, 0xC0);
  if (clip) (void)yat::mpeg::dumpClip(*clip, 1 + size % 4096);
  auto same = [](std::uint64_t offset) { return offset; };
  (void)yat::mpeg::parseVideoStream("fuzz", bytes, same);
  (void)yat::mpeg::parseAudioStream("fuzz", bytes, same);
  return 0;
}
