// How a video stream falls into the packets of the clip: which bytes each
// packet carries and whether it carries time stamps. A packet carries PTS and
// DTS exactly when the first byte of a picture start code lies in its payload,
// so the payload size of a packet depends on the pictures it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace yat::mpeg {

struct VideoPacketPlan {
  std::uint64_t streamOffset = 0;
  std::size_t payloadSize = 0;
  std::optional<std::size_t> firstPicture;  // carries its time stamps
};

struct VideoLayout {
  std::vector<VideoPacketPlan> packets;
  std::size_t stampedPackets = 0;
  // Capacity left over (positive) or data left without a packet (negative).
  std::int64_t spareBytes = 0;
  // Picture starts that fall where no consistent header choice exists.
  std::size_t conflicts = 0;
  // Picture start codes split across packets: after the first byte, in a
  // packet whose picture starts are those of the two previous pictures, with
  // the next picture in the next packet (well formed), or otherwise.
  std::size_t wellFormedSplits = 0;
  std::size_t otherSplits = 0;
};

// Bytes behind the length field of a packet without and with time stamps.
inline constexpr std::size_t kPlainVideoHeader = 1;    // the byte 0x0F
inline constexpr std::size_t kStampedVideoHeader = 10;  // PTS and DTS

// `lengths` are the packet length fields in order, `pictureStarts` the
// stream offsets of the picture start codes, ascending.
VideoLayout layoutVideo(std::span<const std::uint16_t> lengths, std::span<const std::uint64_t> pictureStarts,
                        std::uint64_t streamSize);

}  // namespace yat::mpeg
