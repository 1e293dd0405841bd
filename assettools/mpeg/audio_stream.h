// Reader of an audio elementary stream of Layer II frames: the frame headers,
// and the side information and sample layout of each frame, to find the bits
// that follow the last sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "mpeg/video_stream.h"

namespace yat::mpeg {

struct AudioFrame {
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 4> header{};
  unsigned id = 0;  // 1 for the first edition of the standard
  unsigned layer = 0;  // 1, 2 or 3
  bool protectionBit = false;  // true: no CRC
  unsigned bitrateIndex = 0;
  unsigned bitrateKbps = 0;
  unsigned samplingIndex = 0;
  unsigned samplingRate = 0;
  bool paddingBit = false;
  bool privateBit = false;
  unsigned mode = 0;
  unsigned modeExtension = 0;
  bool copyright = false;
  bool original = false;
  unsigned emphasis = 0;
  std::size_t size = 0;
  // Bits behind the last sample (Layer II) and whether any of them is set.
  std::size_t trailingBits = 0;
  bool trailingBitsZero = true;
};

struct AudioStream {
  std::size_t size = 0;
  std::vector<AudioFrame> frames;
};

Expected<AudioStream> parseAudioStream(std::string_view file, std::span<const std::uint8_t> bytes,
                                       const OffsetMap& fileOffset);

}  // namespace yat::mpeg
