/*
 * Gives each packet, in order, a stamped payload (length minus 10) when a picture start code
 * begins inside it, else a plain one (length minus 1). Offsets accumulate, so each choice shifts
 * every later packet. Along the way it counts starts that fit neither choice and start codes
 * crossing a payload end, then compares the total payload with the stream size.
 */
#include "mpeg/video_layout.h"

namespace yat::mpeg {

VideoLayout layoutVideo(std::span<const std::uint16_t> lengths, std::span<const std::uint64_t> pictureStarts,
                        std::uint64_t streamSize) {
  VideoLayout layout;
  layout.packets.reserve(lengths.size());
  std::uint64_t offset = 0;
  std::size_t next = 0;  // first picture starting at or after `offset`
  const std::size_t count = pictureStarts.size();
  for (std::size_t p = 0; p < lengths.size(); ++p) {
    const std::uint64_t length = lengths[p];
    while (next < count && pictureStarts[next] < offset) ++next;
    VideoPacketPlan plan;
    plan.streamOffset = offset;
    const bool startsEarly = next < count && pictureStarts[next] < offset + length - kStampedVideoHeader;
    const bool startsLate = next < count && pictureStarts[next] < offset + length - kPlainVideoHeader;
    if (startsEarly) {
      plan.payloadSize = length - kStampedVideoHeader;
      plan.firstPicture = next;
      ++layout.stampedPackets;
      const std::uint64_t end = offset + plan.payloadSize;
      // Start codes reaching over the end of the payload.
      for (std::size_t n = next; n < count && pictureStarts[n] < end; ++n) {
        if (pictureStarts[n] + 4 <= end) continue;
        const bool firstByteOnly = pictureStarts[n] + 1 == end;
        const bool twoBefore = n >= 2 && n - 2 == next;  // the packet's first picture is n - 2
        const bool followerNext = n + 1 < count && pictureStarts[n + 1] >= end &&
                                  p + 1 < lengths.size() &&
                                  pictureStarts[n + 1] < end + lengths[p + 1] - kStampedVideoHeader;
        if (firstByteOnly && twoBefore && followerNext) {
          ++layout.wellFormedSplits;
        } else {
          ++layout.otherSplits;
        }
      }
    } else {
      // A start between the stamped and plain ends fits neither: a packet at 90 of length 100 ends
      // at 180 stamped and 189 plain, so a start at 185 is a conflict.
      if (startsLate) ++layout.conflicts;
      plan.payloadSize = length - kPlainVideoHeader;
    }
    offset += plan.payloadSize;
    layout.packets.push_back(plan);
  }
  layout.spareBytes = static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(streamSize);
  return layout;
}

}  // namespace yat::mpeg
