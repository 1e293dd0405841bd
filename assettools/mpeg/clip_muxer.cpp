/*
 * Builds a multiplexed clip whose every packet length, pack and time stamp follow a given layout.
 * muxClip drives one Muxer through its steps in order. First the audio is cut into packets stamped
 * by frame position. Then the video is stuffed so its pictures fall where the layout wants them,
 * and split into packets. The loose audio packets are interleaved between the video packs by
 * searching for a time lead. Clock references are set backwards from the last pack, and finally
 * the units are written. Each step reads the members that the earlier ones filled. openGops and
 * spliceGop edit bare video streams.
 */
#include "mpeg/clip_muxer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/byte_writer.h"
#include "mpeg/audio_stream.h"
#include "mpeg/system_stream.h"
#include "mpeg/video_layout.h"
#include "mpeg/video_stream.h"

namespace yat::mpeg {
namespace {

// These are the bytes of an audio packet that are not payload, so a packet of length 2028 carries
// 2023 bytes of audio.
constexpr std::size_t kAudioHeader = 5;  // PTS

std::string num(std::uint64_t value) { return std::to_string(value); }
std::uint64_t identity(std::uint64_t offset) { return offset; }

struct UnitRef {
  bool audio = false;
  std::size_t packet = 0;  // index among the packets of its stream
};

// Holds the packets of one pack in the order they are written. scr stays 0 until
// setClockReferences.
struct PackPlan {
  std::vector<UnitRef> units;
  std::uint64_t scr = 0;
};

// Where stuffing may go and the sizes it may change: a picture that opens a
// GOP takes it ahead of its sequence header, which the GOP header follows.
Expected<std::vector<PictureExtent>> pictureExtents(std::string_view file, const VideoStream& video) {
  // Sequence header g is paired with GOP g, so the counts must match, and each GOP header must
  // begin at the byte after its sequence header.
  if (video.gops.size() != video.sequenceHeaders.size()) {
    return errorInFile(file, "expected a sequence header ahead of every GOP, found " + num(video.sequenceHeaders.size()) +
                                 " sequence headers and " + num(video.gops.size()) + " GOPs");
  }
  for (std::size_t g = 0; g < video.gops.size(); ++g) {
    const SequenceHeader& sequence = video.sequenceHeaders[g];
    if (video.gops[g].offset != sequence.offset + sequence.bytes.size()) {
      return errorAtOffset(file, video.gops[g].offset, "a GOP header directly behind a sequence header");
    }
  }
  std::vector<PictureExtent> extents;
  for (std::size_t k = 0; k < video.pictures.size(); ++k) {
    const Picture& picture = video.pictures[k];
    const bool opensGop = k == 0 || video.pictures[k - 1].gop != picture.gop;
    if (picture.gop >= video.gops.size()) return errorAtOffset(file, picture.offset, "a picture inside a GOP");
    PictureExtent extent;
    extent.start = picture.offset;
    extent.slotOffset = opensGop ? video.sequenceHeaders[picture.gop].offset : picture.offset;
    extent.size = picture.codedSize;
    extent.intra = picture.type == PictureType::I;
    extents.push_back(extent);
  }
  return extents;
}

// The steps of one multiplexing, in order: cut the audio into its packets,
// stuff and lay out the video, place the audio packs among the video packs,
// set the clock references and write the units.
class Muxer {
 public:
  // Only a reference to the layout and views of the file names are kept, so all three must outlive
  // the Muxer.
  Muxer(const MuxLayout& layout, std::string_view videoFile, std::string_view audioFile)
      : layout_(layout), videoFile_(videoFile), audioFile_(audioFile) {}

  Status stuffVideo(std::span<const std::uint8_t> video, MuxReport& report) {
    for (std::uint16_t length : layout_.videoPacketLengths) {
      if (length < kStampedVideoHeader) return errorInFile(videoFile_, "expected video packets of at least 10 bytes");
    }
    // The layout needs where pictures start, not their macroblocks.
    YAT_ASSIGN(parsed, parseVideoStream(videoFile_, video, identity, VideoDepth::kSliceHeaders));
    YAT_ASSIGN(extents, pictureExtents(videoFile_, parsed));
    const StuffingTarget target{layout_.videoBytes, layout_.videoPacketLengths, layout_.pictureSizes,
                                layout_.splitStartCodes, layout_.stuffingSeed};
    YAT_ASSIGN(plan, planStuffing(videoFile_, extents, video.size(), target));
    report.rawVideoBytes = video.size();
    report.stuffingBytes = plan.total;
    report.stuffingForSizes = plan.forSizes;
    report.searchIterations = plan.iterations;
    // The stuffed bytes, their picture starts and their packets are kept for the later steps. The
    // report above is filled even when the check below fails.
    stuffed_ = applyStuffing(video, extents, plan);
    starts_ = stuffedStarts(extents, plan);
    video_ = layoutVideo(layout_.videoPacketLengths, starts_, stuffed_.size());
    if (video_.spareBytes != 0 || video_.stampedPackets != layout_.stampedVideoPackets) {
      return errorInFile(videoFile_, "expected the stuffed video to fill its packets exactly, " +
                                         num(layout_.stampedVideoPackets) + " of them with time stamps");
    }
    return {};
  }

  Status cutAudio(std::span<const std::uint8_t> audio) {
    YAT_TRY(parseAudioStream(audioFile_, audio, identity));
    std::uint64_t offset = 0;
    for (std::uint16_t length : layout_.audioPacketLengths) {
      if (length < kAudioHeader) return errorInFile(audioFile_, "expected audio packets of at least 5 bytes");
      audioOffsets_.push_back(offset);
      // A packet's PTS is that of the first frame starting at or after its payload. With 417-byte
      // frames, offset 1000 takes frame 3, because 1000/417 rounded up is 3.
      const std::uint64_t frame = (offset + layout_.audioFrameBytes - 1) / layout_.audioFrameBytes;
      audioPts_.push_back(layout_.firstAudioPts + layout_.audioFrameTicks * frame);
      offset += length - kAudioHeader;
    }
    if (offset != audio.size()) {
      return errorInFile(audioFile_, "expected " + num(offset) + " bytes of audio to fill its packets exactly, found " +
                                         num(audio.size()));
    }
    return {};
  }

  Status planPacks() {
    const std::size_t firstPackVideo =
        static_cast<std::size_t>(std::count(layout_.firstPack.begin(), layout_.firstPack.end(), false));
    std::size_t packet = firstPackVideo;
    for (std::size_t units : layout_.videoPackUnits) {
      // For example, firstPack {video, video, audio} with videoPackUnits {3, 4} gives first
      // packets 2 and 5 and a total of 9. That total must equal the count of video packet lengths.
      packFirstPacket_.push_back(packet);
      packet += units;
    }
    const bool emptyPack = std::count(layout_.videoPackUnits.begin(), layout_.videoPackUnits.end(), 0u) != 0;
    // The first pack must also hold something, no video pack may be empty, and the first pack may
    // claim no more audio packets than were cut.
    if (packet != layout_.videoPacketLengths.size() || layout_.firstPack.empty() || emptyPack ||
        layout_.firstPack.size() - firstPackVideo > audioPts_.size()) {
      return errorInFile(videoFile_, "expected packs that hold every packet of the layout once");
    }
    YAT_ASSIGN(ahead, placeAudio());
    PackPlan first;
    std::size_t videoCount = 0, audioCount = 0;
    for (bool audio : layout_.firstPack) first.units.push_back({audio, audio ? audioCount++ : videoCount++});
    packs_.push_back(first);
    std::size_t nextAudio = audioCount;
    const std::size_t videoPacks = layout_.videoPackUnits.size();
    // The loop runs one past the last video pack, so audio placed after every video pack is still
    // written. Each loose audio packet gets a pack of its own.
    for (std::size_t pack = 0; pack <= videoPacks; ++pack) {
      while (nextAudio < audioPts_.size() && ahead[nextAudio] == pack) {
        packs_.push_back(PackPlan{{{true, nextAudio++}}, 0});
      }
      if (pack == videoPacks) break;
      PackPlan videoPack;
      for (std::size_t u = 0; u < layout_.videoPackUnits[pack]; ++u) {
        videoPack.units.push_back({false, packFirstPacket_[pack] + u});
      }
      packs_.push_back(videoPack);
    }
    return {};
  }

  // Clock references: the first and last as stated; otherwise a fixed lead
  // ahead of the pack's earliest decoding time, kept below its stamps and
  // rising at no more than the mux rate allows.
  Status setClockReferences() {
    const std::uint64_t lastDeadline = packDeadline(packs_.back());
    // The first and last SCRs need two separate packs. The last pack must also decode after its
    // given SCR, because that gap becomes the lead.
    if (packs_.size() < 2 || lastDeadline <= layout_.lastScr) {
      return errorInFile(videoFile_, "expected the last pack to decode after SCR " + num(layout_.lastScr));
    }
    const std::uint64_t lead = lastDeadline - layout_.lastScr;
    packs_.back().scr = layout_.lastScr;
    // Walks from the second-to-last pack down to the second. It goes backwards because each SCR is
    // bounded by the one after it.
    for (std::size_t k = packs_.size() - 1; k-- > 1;) {
      const std::uint64_t deadline = packDeadline(packs_[k]);
      const std::uint64_t following = packs_[k + 1].scr;
      const std::uint64_t latest = following > transferTicks(packs_[k]) ? following - transferTicks(packs_[k]) : 0;
      // Takes the smallest of three values: one tick before the pack's deadline; the following SCR
      // less this pack's transfer time, so the pack arrives in time; and the deadline less the
      // lead, or 1 if the deadline does not pass the lead.
      packs_[k].scr = std::min({deadline - 1, latest, deadline > lead ? deadline - lead : 1});
    }
    packs_.front().scr = layout_.firstScr;
    // The first SCR is fixed, so the second must leave the first pack time to arrive.
    if (packs_[1].scr < layout_.firstScr + transferTicks(packs_.front())) {
      return errorInFile(videoFile_, "expected room for rising clock references");
    }
    return {};
  }

  Expected<std::vector<std::uint8_t>> writeUnits(std::span<const std::uint8_t> audio) const {
    std::size_t units = 0;
    for (const PackPlan& pack : packs_) units += pack.units.size();
    ByteWriter out(units * layout_.unitSize);
    for (std::size_t k = 0; k < packs_.size(); ++k) {
      putPackHeader(out, packs_[k].scr, layout_.muxRate);
      if (k == 0) out.bytes(layout_.systemHeader);
      for (const UnitRef& unit : packs_[k].units) {
        if (unit.audio) {
          putAudioPacket(out, audio, unit.packet);
        } else {
          putVideoPacket(out, unit.packet);
        }
      }
    }
    // The pack headers, the system header, the packets and the padding must together come to whole
    // units. A layout whose lengths disagree with the unit size fails here.
    if (out.size() != units * layout_.unitSize) {
      return errorInFile(videoFile_, "expected packets that fill " + num(units) + " units of " +
                                         num(layout_.unitSize) + " bytes, found " + num(out.size()) + " bytes");
    }
    return out.take();
  }

 private:
  // Pictures decode at fixed intervals in stream order. Picture 5, with a first DTS of 3600 and
  // 3003 ticks per picture, decodes at 18615.
  std::uint64_t dtsOf(std::size_t picture) const { return layout_.firstVideoDts + layout_.pictureTicks * picture; }

  // The picture whose bytes hold a stream offset of the stuffed video.
  std::size_t pictureAt(std::uint64_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return it == starts_.begin() ? std::size_t{0} : static_cast<std::size_t>(it - starts_.begin()) - 1;
  }

  // The decoding time of a video packet's first byte.
  std::uint64_t videoPacketTime(std::size_t packet) const {
    return dtsOf(pictureAt(video_.packets[packet].streamOffset));
  }

  // For each audio packet outside the first pack, the video pack (counted
  // from the second pack) it goes ahead of, or the count of video packs: after
  // them all. It goes ahead of the first that decodes more than `lead` ticks
  // after it.
  std::vector<std::size_t> aheadOf(std::int64_t lead) const {
    const std::size_t videoPacks = layout_.videoPackUnits.size();
    std::vector<std::size_t> ahead(audioPts_.size(), 0);
    std::size_t pack = std::min<std::size_t>(1, videoPacks);  // none goes ahead of the second pack
    // Audio packets already in the first pack are skipped. Their entries stay 0, and planPacks
    // starts after them.
    const std::size_t firstLoose = static_cast<std::size_t>(std::count(layout_.firstPack.begin(), layout_.firstPack.end(), true));
    for (std::size_t a = firstLoose; a < audioPts_.size(); ++a) {
      // pack only moves forward, so audio packets keep their order. The lead may be negative,
      // which is why the comparison is signed.
      while (pack < videoPacks && static_cast<std::int64_t>(videoPacketTime(packFirstPacket_[pack])) <=
                                      static_cast<std::int64_t>(audioPts_[a]) + lead) {
        ++pack;
      }
      ahead[a] = pack;
    }
    return ahead;
  }

  // The middle of the range of leads that leaves the stated count of audio
  // packs behind the video.
  Expected<std::vector<std::size_t>> placeAudio() const {
    const std::size_t wanted = layout_.trailingAudioPacks;
    const auto firstLoose = std::count(layout_.firstPack.begin(), layout_.firstPack.end(), true);
    auto trailing = [&](std::int64_t lead) {
      const auto ahead = aheadOf(lead);
      // Counts the loose audio packets placed after every video pack.
      return static_cast<std::size_t>(std::count(ahead.begin() + firstLoose, ahead.end(), layout_.videoPackUnits.size()));
    };
    std::int64_t low = -2'000'000, high = 2'000'000;  // trailing(low) < wanted <= trailing(high)
    // The bisection relies on the count not falling as the lead grows. It ends with high as the
    // smallest lead that reaches the wanted count.
    while (high - low > 1) {
      const std::int64_t mid = low + (high - low) / 2;
      (trailing(mid) >= wanted ? high : low) = mid;
    }
    // above climbs while one more tick still leaves exactly the wanted count, by at most 200000
    // ticks.
    std::int64_t above = high;
    while (trailing(above + 1) == wanted && above - high < 200'000) ++above;
    // The smallest lead that reaches the count can overshoot it when several packets change place
    // at one tick.
    if (trailing(high) != wanted) {
      return errorInFile(videoFile_, "expected a placement of the audio that leaves " + num(wanted) +
                                         " audio packs behind the video");
    }
    // For example, if leads 300 to 900 give the wanted count, high is 300 and above is 900, so the
    // lead 600 is used.
    return aheadOf(high + (above - high) / 2);
  }

  // The decoding time of the pack's earliest packet's first byte, never after its stamps.
  std::uint64_t packDeadline(const PackPlan& pack) const {
    std::uint64_t earliest = UINT64_MAX;
    for (const UnitRef& unit : pack.units) {
      // Audio takes the frame in progress at the payload's first byte, rounded down, while its PTS
      // rounds up. At offset 1000 with 417-byte frames, that is frame 2 against the PTS's frame 3.
      const std::uint64_t time =
          unit.audio ? layout_.firstAudioPts +
                           layout_.audioFrameTicks * (audioOffsets_[unit.packet] / layout_.audioFrameBytes)
                     : videoPacketTime(unit.packet);
      earliest = std::min(earliest, time);
    }
    return earliest;
  }

  // A pack's bytes take their time at the mux rate before the next pack's
  // clock reference can be read.
  std::uint64_t transferTicks(const PackPlan& pack) const {
    const std::uint64_t bytes = pack.units.size() * layout_.unitSize;
    // The mux rate counts units of 50 bytes per second, and the result rounds up in 90 kHz ticks.
    // One 2324-byte unit at mux rate 3528, which is 176400 bytes per second, takes 1186 ticks.
    const std::uint64_t bytesPerSecond = std::uint64_t{layout_.muxRate} * 50;
    return (bytes * 90'000 + bytesPerSecond - 1) / bytesPerSecond;
  }

  void putAudioPacket(ByteWriter& out, std::span<const std::uint8_t> audio, std::size_t packet) const {
    const std::uint16_t length = layout_.audioPacketLengths[packet];
    putPacketStart(out, layout_.audioStreamId, length);
    putTimeStamp(out, 0b0010, audioPts_[packet]);
    out.bytes(audio.subspan(audioOffsets_[packet], length - kAudioHeader));
    if (packet + 1 == layout_.audioPacketLengths.size() && layout_.audioPaddingLength != 0) {
      putPaddingPacket(out, layout_.audioPaddingLength);
    }
  }

  void putVideoPacket(ByteWriter& out, std::size_t packet) const {
    const VideoPacketPlan& placed = video_.packets[packet];
    putPacketStart(out, layout_.videoStreamId, layout_.videoPacketLengths[packet]);
    // A packet in which a picture starts carries a PTS and a DTS for that picture, with the PTS
    // later by the layout's fixed delay. Any other packet gets the single byte that means no time
    // stamps.
    if (placed.firstPicture) {
      const std::uint64_t dts = dtsOf(*placed.firstPicture);
      putTimeStamp(out, 0b0011, dts + layout_.videoPtsAfterDts);
      putTimeStamp(out, 0b0001, dts);
    } else {
      out.u8(0x0F);
    }
    out.bytes(std::span(stuffed_).subspan(placed.streamOffset, placed.payloadSize));
    if (packet + 1 == layout_.videoPacketLengths.size() && layout_.videoPaddingLength != 0) {
      putPaddingPacket(out, layout_.videoPaddingLength);
    }
  }

  const MuxLayout& layout_;
  std::string_view videoFile_;
  std::string_view audioFile_;
  std::vector<std::uint8_t> stuffed_;   // the video with its stuffing
  std::vector<std::uint64_t> starts_;   // its picture start codes
  VideoLayout video_;                   // its packets
  std::vector<std::uint64_t> audioOffsets_;  // stream offset of each audio packet's payload
  std::vector<std::uint64_t> audioPts_;
  std::vector<std::size_t> packFirstPacket_;  // first video packet of each video pack after the first
  std::vector<PackPlan> packs_;
};

}  // namespace

void openGops(std::vector<std::uint8_t>& video) {
  for (const StartCode& code : findStartCodes(video)) {
    // Clears the closed_gop bit. In the GOP header it follows the 25-bit time code, so it is bit
    // 0x40 of the fourth byte after the start code. A GOP too short to hold that byte is left
    // alone.
    if (code.code == kGroupStartCode && code.offset + 7 < video.size()) video[code.offset + 7] &= 0xBF;
  }
}

Expected<std::vector<std::uint8_t>> spliceGop(std::string_view file, std::span<const std::uint8_t> base,
                                              std::span<const std::uint8_t> other, std::size_t gop) {
  // A GOP runs from its sequence header to the next one, or to the stream's end. The bounds are
  // its start, the start of its second picture and its end. Nothing is returned if the GOP is
  // missing or holds fewer than two pictures.
  auto bounds = [gop](std::span<const std::uint8_t> stream) -> std::optional<std::array<std::uint64_t, 3>> {
    std::vector<std::uint64_t> sequences;
    std::vector<std::uint64_t> pictureStarts;
    for (const StartCode& code : findStartCodes(stream)) {
      if (code.code == kSequenceHeaderCode) sequences.push_back(code.offset);
      if (code.code == kPictureStartCode) pictureStarts.push_back(code.offset);
    }
    if (gop >= sequences.size()) return std::nullopt;
    const std::uint64_t begin = sequences[gop];
    const std::uint64_t end = gop + 1 < sequences.size() ? sequences[gop + 1] : stream.size();
    // upper_bound needs the picture starts in stream order. It finds the first picture after the
    // sequence header, and one step on gives the second.
    auto second = std::upper_bound(pictureStarts.begin(), pictureStarts.end(), begin);
    if (second == pictureStarts.end() || ++second == pictureStarts.end() || *second >= end) return std::nullopt;
    return std::array<std::uint64_t, 3>{begin, *second, end};
  };
  const auto a = bounds(base);
  const auto b = bounds(other);
  if (!a || !b) return errorInFile(file, "expected GOP " + std::to_string(gop) + " with two pictures in both encodings");
  // Everything ahead of the second picture, from the sequence header through the intra picture,
  // must be byte-identical in both streams.
  if (!std::equal(base.begin() + static_cast<std::ptrdiff_t>((*a)[0]), base.begin() + static_cast<std::ptrdiff_t>((*a)[1]),
                  other.begin() + static_cast<std::ptrdiff_t>((*b)[0]), other.begin() + static_cast<std::ptrdiff_t>((*b)[1]))) {
    return errorInFile(file, "expected the same intra picture at the head of GOP " + std::to_string(gop) + " in both encodings");
  }
  // The result is base up to the GOP, then the whole GOP from other, then base from the end of its
  // GOP on.
  std::vector<std::uint8_t> out(base.begin(), base.begin() + static_cast<std::ptrdiff_t>((*a)[0]));
  out.insert(out.end(), other.begin() + static_cast<std::ptrdiff_t>((*b)[0]), other.begin() + static_cast<std::ptrdiff_t>((*b)[2]));
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>((*a)[2]), base.end());
  return out;
}

Expected<std::vector<std::uint8_t>> muxClip(const MuxLayout& layout, std::string_view videoFile,
                                            std::span<const std::uint8_t> video, std::string_view audioFile,
                                            std::span<const std::uint8_t> audio, MuxReport& report) {
  // The mux rate and the audio frame size are divisors in the later steps.
  if (layout.unitSize == 0 || layout.muxRate == 0 || layout.audioFrameBytes == 0) {
    return errorInFile(videoFile, "expected a layout with a unit size, a mux rate and an audio frame size");
  }
  Muxer muxer(layout, videoFile, audioFile);
  YAT_TRY(muxer.cutAudio(audio));  // the quick step first: the stuffing search can take seconds
  YAT_TRY(muxer.stuffVideo(video, report));
  // planPacks reads the audio stamps and video packets filled by the two steps before it, and
  // setClockReferences reads the packs it builds.
  YAT_TRY(muxer.planPacks());
  YAT_TRY(muxer.setClockReferences());
  return muxer.writeUnits(audio);
}

}  // namespace yat::mpeg
