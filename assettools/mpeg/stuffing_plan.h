// Where the muxer places zero bytes ahead of start codes so that the video
// stream fills the clip's video packets exactly, with the clip's count of
// time-stamped packets, its one split picture start code and its range of
// coded picture sizes.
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

// Finds a plan for a stream of `rawSize` bytes that, once stuffed, is
// `targetSize` bytes long and lays out in the packets of `lengths`.
Expected<StuffingPlan> planStuffing(std::string_view file, std::span<const PictureExtent> pictures,
                                    std::size_t rawSize, std::span<const std::uint16_t> lengths,
                                    std::size_t targetSize, std::uint32_t seed);

// Picture start offsets once a plan is applied.
std::vector<std::uint64_t> stuffedStarts(std::span<const PictureExtent> pictures, const StuffingPlan& plan);

// The stream with the plan's zero bytes inserted.
std::vector<std::uint8_t> applyStuffing(std::span<const std::uint8_t> stream,
                                        std::span<const PictureExtent> pictures, const StuffingPlan& plan);

}  // namespace yat::mpeg
