// Where the muxer places zero bytes ahead of start codes so that the video
// stream fills its packets exactly, with a given count of split picture start
// codes and range of coded picture sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace yat::mpeg {

struct PictureExtent {
  std::uint64_t slotOffset = 0;  // where zero bytes may go: its sequence header, or the picture itself
  std::uint64_t start = 0;       // the picture start code
  std::size_t size = 0;          // coded size before stuffing
  bool intra = false;
};

struct StuffingPlan {
  // Zero bytes ahead of picture k's headers (index 0 unused); they count
  // toward the coded size of picture k - 1.
  std::vector<std::size_t> before;
  std::size_t total = 0;
  std::size_t forSizes = 0;  // of the total, what brings pictures to the size range and its ends
  std::size_t iterations = 0;
};

// Coded picture sizes in bytes, stuffing included; the smallest and largest
// of each type are met exactly.
struct PictureSizeRange {
  std::size_t minIntra = 0;
  std::size_t maxIntra = 0;
  std::size_t minPredicted = 0;
  std::size_t maxPredicted = 0;
};

struct StuffingTarget {
  std::size_t streamSize = 0;                  // once stuffed
  std::span<const std::uint16_t> packetLengths;  // the video packets' length fields, in order
  PictureSizeRange sizes;
  std::size_t splitStartCodes = 0;  // well-formed picture start codes split across packets
  std::uint32_t seed = 0;           // of the search: the same inputs give the same plan
};

// Finds a plan for a stream of `rawSize` bytes that, once stuffed, is
// `target.streamSize` bytes long and lays out in its packets.
Expected<StuffingPlan> planStuffing(std::string_view file, std::span<const PictureExtent> pictures,
                                    std::size_t rawSize, const StuffingTarget& target);

// Picture start offsets once a plan is applied.
std::vector<std::uint64_t> stuffedStarts(std::span<const PictureExtent> pictures, const StuffingPlan& plan);

// The stream with the plan's zero bytes inserted.
std::vector<std::uint8_t> applyStuffing(std::span<const std::uint8_t> stream,
                                        std::span<const PictureExtent> pictures, const StuffingPlan& plan);

}  // namespace yat::mpeg
