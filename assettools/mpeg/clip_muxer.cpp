#include "mpeg/clip_muxer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "mpeg/audio_stream.h"
#include "package/clip/clip_check.h"
#include "package/clip/clip_figures.h"
#include "mpeg/stuffing_plan.h"
#include "mpeg/system_stream.h"
#include "mpeg/video_layout.h"
#include "mpeg/video_stream.h"

namespace yat::mpeg {
namespace {

using namespace yat::mpeg::clip;

constexpr std::uint32_t kStuffingSeed = 104;
constexpr std::size_t kAudioHeader = 5;  // PTS
constexpr std::size_t kTrailingAudioPacks = kUnitCount - kLastVideoUnit;

std::uint64_t identity(std::uint64_t offset) { return offset; }

struct UnitRef {
  bool audio = false;
  std::size_t packet = 0;  // index among the packets of its stream
};

struct PackPlan {
  std::vector<UnitRef> units;
  std::uint64_t scr = 0;
};

std::vector<std::uint16_t> audioPacketLengths() {
  std::vector<std::uint16_t> lengths{kPlainUnitLength, kPlainUnitLength};
  lengths.insert(lengths.end(), kAudioPackCount - 1, kPackOpeningLength);
  lengths.push_back(kLastAudioLength);
  return lengths;
}

void putPackHeader(std::vector<std::uint8_t>& out, std::uint64_t scr) {
  out.insert(out.end(), {0x00, 0x00, 0x01, kPackStartCode});
  putTimeStamp(out, 0b0010, scr);
  const std::uint32_t rate = (1u << 23) | (kMuxRate << 1) | 1u;
  out.push_back(static_cast<std::uint8_t>(rate >> 16));
  out.push_back(static_cast<std::uint8_t>(rate >> 8));
  out.push_back(static_cast<std::uint8_t>(rate));
}

void putPacketStart(std::vector<std::uint8_t>& out, std::uint8_t streamId, std::uint16_t length) {
  out.insert(out.end(), {0x00, 0x00, 0x01, streamId, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length)});
}

void putPadding(std::vector<std::uint8_t>& out, std::uint16_t length) {
  putPacketStart(out, kPaddingStreamId, length);
  out.push_back(0x0F);
  out.insert(out.end(), length - 1u, std::uint8_t{0xFF});
}

}  // namespace

std::vector<std::size_t> clipVideoPackUnits() {
  std::size_t ones = 0;
  std::vector<std::size_t> fives, others;
  for (const PackSizeCount& entry : kVideoPackSizes) {
    if (entry.units == 1) ones = entry.packs;
    if (entry.units == 5) fives.insert(fives.end(), entry.packs, entry.units);
    if (entry.units > 5 && entry.units != kSecondPackUnits) others.insert(others.end(), entry.packs, entry.units);
  }
  // Sevens spread among the sixes, and those among the fives; the last pack,
  // which closes with the padding packet, has five units.
  auto spread = [](std::size_t index, std::size_t picked, std::size_t total) {
    return (index + 1) * picked / total != index * picked / total;
  };
  std::vector<std::size_t> sixesAndSevens;
  std::size_t sevens = static_cast<std::size_t>(std::count(others.begin(), others.end(), std::size_t{7}));
  for (std::size_t i = 0; i < others.size(); ++i) sixesAndSevens.push_back(spread(i, sevens, others.size()) ? 7 : 6);
  const std::size_t large = fives.size() + others.size();
  std::vector<std::size_t> order;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < large; ++i) {
    const bool other = spread(large - 1 - i, others.size(), large);
    order.push_back(other ? sixesAndSevens[taken++] : 5);
  }
  std::vector<std::size_t> packs{kSecondPackUnits};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t run = (i + 1) * ones / order.size() - i * ones / order.size();
    packs.insert(packs.end(), run, 1);
    packs.push_back(order[i]);
  }
  return packs;
}

std::vector<std::uint16_t> clipVideoPacketLengths() {
  std::vector<std::uint16_t> lengths{kFirstUnitLength};
  lengths.insert(lengths.end(), kFirstPackUnits - 3, kPlainUnitLength);
  for (std::size_t units : clipVideoPackUnits()) {
    lengths.push_back(kPackOpeningLength);
    lengths.insert(lengths.end(), units - 1, kPlainUnitLength);
  }
  lengths.back() = kLastVideoLength;
  return lengths;
}

void openGops(std::vector<std::uint8_t>& video) {
  for (const StartCode& code : findStartCodes(video)) {
    if (code.code == kGroupStartCode && code.offset + 7 < video.size()) video[code.offset + 7] &= 0xBF;
  }
}

Expected<std::vector<std::uint8_t>> spliceGop(std::string_view file, std::span<const std::uint8_t> base,
                                              std::span<const std::uint8_t> other, std::size_t gop) {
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
    auto second = std::upper_bound(pictureStarts.begin(), pictureStarts.end(), begin);
    if (second == pictureStarts.end() || ++second == pictureStarts.end() || *second >= end) return std::nullopt;
    return std::array<std::uint64_t, 3>{begin, *second, end};
  };
  const auto a = bounds(base);
  const auto b = bounds(other);
  if (!a || !b) return errorInFile(file, "expected GOP " + std::to_string(gop) + " with two pictures in both encodings");
  if (!std::equal(base.begin() + static_cast<std::ptrdiff_t>((*a)[0]), base.begin() + static_cast<std::ptrdiff_t>((*a)[1]),
                  other.begin() + static_cast<std::ptrdiff_t>((*b)[0]), other.begin() + static_cast<std::ptrdiff_t>((*b)[1]))) {
    return errorInFile(file, "expected the same intra picture at the head of GOP " + std::to_string(gop) + " in both encodings");
  }
  std::vector<std::uint8_t> out(base.begin(), base.begin() + static_cast<std::ptrdiff_t>((*a)[0]));
  out.insert(out.end(), other.begin() + static_cast<std::ptrdiff_t>((*b)[0]), other.begin() + static_cast<std::ptrdiff_t>((*b)[2]));
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>((*a)[2]), base.end());
  return out;
}

Expected<std::vector<std::uint8_t>> muxClip(std::string_view videoFile, std::span<const std::uint8_t> video,
                                            std::string_view audioFile, std::span<const std::uint8_t> audio,
                                            MuxReport& report) {
  YAT_ASSIGN(parsedVideo, parseVideoStream(videoFile, video, identity));
  YAT_ASSIGN(parsedAudio, parseAudioStream(audioFile, audio, identity));
  if (parsedVideo.pictures.size() != kPictureCount || parsedVideo.sequenceHeaders.size() != kGopCount ||
      parsedVideo.gops.size() != kGopCount) {
    return errorInFile(videoFile, "expected 314 pictures in 27 GOPs, found " + std::to_string(parsedVideo.pictures.size()) +
                                      " pictures, " + std::to_string(parsedVideo.gops.size()) + " GOPs and " +
                                      std::to_string(parsedVideo.sequenceHeaders.size()) + " sequence headers");
  }
  for (std::size_t g = 0; g < kGopCount; ++g) {
    if (parsedVideo.gops[g].offset != parsedVideo.sequenceHeaders[g].offset + kSequenceHeader.size()) {
      return errorAtOffset(videoFile, parsedVideo.gops[g].offset, "a GOP header directly behind a sequence header");
    }
  }
  if (audio.size() != kAudioBytes || parsedAudio.frames.size() != kAudioFrames) {
    return errorInFile(audioFile, "expected 437 audio frames in 167,808 bytes, found " +
                                      std::to_string(parsedAudio.frames.size()) + " in " + std::to_string(audio.size()));
  }
  // Where stuffing may go and the sizes it may change.
  std::vector<PictureExtent> extents;
  for (std::size_t k = 0; k < parsedVideo.pictures.size(); ++k) {
    const Picture& picture = parsedVideo.pictures[k];
    const bool opensGop = k == 0 || parsedVideo.pictures[k - 1].gop != picture.gop;
    PictureExtent extent;
    extent.start = picture.offset;
    extent.slotOffset = opensGop ? parsedVideo.sequenceHeaders[picture.gop].offset : picture.offset;
    extent.size = picture.codedSize;
    extent.intra = picture.type == PictureType::I;
    extents.push_back(extent);
  }
  const std::vector<std::uint16_t> videoLengths = clipVideoPacketLengths();
  YAT_ASSIGN(plan, planStuffing(videoFile, extents, video.size(), videoLengths, kVideoBytes, kStuffingSeed));
  report.rawVideoBytes = video.size();
  report.stuffingBytes = plan.total;
  report.stuffingForSizes = plan.forSizes;
  report.searchIterations = plan.iterations;
  const std::vector<std::uint8_t> stuffed = applyStuffing(video, extents, plan);
  const std::vector<std::uint64_t> starts = stuffedStarts(extents, plan);
  const VideoLayout layout = layoutVideo(videoLengths, starts, stuffed.size());
  if (layout.spareBytes != 0 || layout.stampedPackets != kVideoPacketsWithTimeStamps) {
    return errorInFile(videoFile, "expected the stuffed video to fill its packets exactly");
  }

  // Decoding times of the first byte of each packet, and the stamps it carries.
  auto pictureAt = [&starts](std::uint64_t offset) {
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    return it == starts.begin() ? std::size_t{0} : static_cast<std::size_t>(it - starts.begin()) - 1;
  };
  auto dtsOf = [](std::size_t picture) { return kFirstVideoDts + kPictureTicks * picture; };
  const std::vector<std::uint16_t> audioLengths = audioPacketLengths();
  std::vector<std::uint64_t> audioOffsets;
  std::vector<std::uint64_t> audioPts;
  std::uint64_t audioOffset = 0;
  for (std::uint16_t length : audioLengths) {
    audioOffsets.push_back(audioOffset);
    const std::uint64_t frame = (audioOffset + kAudioFrameBytes - 1) / kAudioFrameBytes;
    audioPts.push_back(kFirstAudioPts + kAudioFrameTicks * frame);
    audioOffset += length - kAudioHeader;
  }
  if (audioOffset != audio.size()) return errorInFile(audioFile, "expected the audio to fill its packets exactly");

  // Packs: the first, then the video packs with the audio packets placed ahead
  // of the first video pack that decodes more than `lead` ticks after them.
  const std::vector<std::size_t> packUnits = clipVideoPackUnits();
  std::vector<std::size_t> packFirstPacket;
  std::size_t packet = kFirstPackUnits - 2;
  for (std::size_t units : packUnits) {
    packFirstPacket.push_back(packet);
    packet += units;
  }
  auto packTime = [&](std::size_t pack) {
    return dtsOf(pictureAt(layout.packets[packFirstPacket[pack]].streamOffset));
  };
  const std::size_t firstLooseAudio = 2;
  auto placeAudio = [&](std::int64_t lead) {
    // For each audio packet, the video pack it goes ahead of (packUnits.size(): after all).
    std::vector<std::size_t> ahead(audioLengths.size(), 0);
    std::size_t pack = 1;
    for (std::size_t a = firstLooseAudio; a < audioLengths.size(); ++a) {
      while (pack < packUnits.size() &&
             static_cast<std::int64_t>(packTime(pack)) <= static_cast<std::int64_t>(audioPts[a]) + lead) {
        ++pack;
      }
      ahead[a] = pack;
    }
    return ahead;
  };
  auto trailing = [&](std::int64_t lead) {
    const auto ahead = placeAudio(lead);
    return static_cast<std::size_t>(std::count(ahead.begin(), ahead.end(), packUnits.size()));
  };
  std::int64_t low = -2'000'000, high = 2'000'000;  // trailing(low) < 5 <= trailing(high)
  while (high - low > 1) {
    const std::int64_t mid = low + (high - low) / 2;
    (trailing(mid) >= kTrailingAudioPacks ? high : low) = mid;
  }
  std::int64_t above = high;
  while (trailing(above + 1) == kTrailingAudioPacks && above - high < 200'000) ++above;
  if (trailing(high) != kTrailingAudioPacks) {
    return errorInFile(videoFile, "expected a placement of the audio that leaves five audio packs behind the video");
  }
  const auto ahead = placeAudio(high + (above - high) / 2);

  std::vector<PackPlan> packs;
  PackPlan first;
  for (std::size_t u = 0; u < kFirstPackUnits; ++u) {
    const bool isAudio = u + 1 == kFirstPackAudioUnit || u + 1 == kFirstPackUnits;
    first.units.push_back({isAudio, isAudio ? (u + 1 == kFirstPackUnits ? 1u : 0u) : (u == 0 ? 0u : u - 1)});
  }
  packs.push_back(first);
  std::size_t nextAudio = firstLooseAudio;
  for (std::size_t pack = 0; pack <= packUnits.size(); ++pack) {
    while (nextAudio < audioLengths.size() && ahead[nextAudio] == pack) {
      packs.push_back(PackPlan{{{true, nextAudio++}}, 0});
    }
    if (pack == packUnits.size()) break;
    PackPlan videoPack;
    for (std::size_t u = 0; u < packUnits[pack]; ++u) videoPack.units.push_back({false, packFirstPacket[pack] + u});
    packs.push_back(videoPack);
  }

  // Clock references: 0 first and 969,419 last; otherwise a fixed lead ahead
  // of the pack's earliest decoding time, kept below its stamps and rising at
  // no more than the mux rate allows.
  auto packDeadline = [&](const PackPlan& pack) {
    std::uint64_t earliest = UINT64_MAX;
    for (const UnitRef& unit : pack.units) {
      // The decoding time of the packet's first byte, never after its stamps.
      const std::uint64_t time =
          unit.audio ? kFirstAudioPts + kAudioFrameTicks * (audioOffsets[unit.packet] / kAudioFrameBytes)
                     : dtsOf(pictureAt(layout.packets[unit.packet].streamOffset));
      earliest = std::min(earliest, time);
    }
    return earliest;
  };
  const std::uint64_t lastDeadline = packDeadline(packs.back());
  if (packs.size() != kPackCount || lastDeadline <= kLastScr) {
    return errorInFile(videoFile, "expected 174 packs with the last decoding after SCR 969,419");
  }
  const std::uint64_t lead = lastDeadline - kLastScr;
  packs.back().scr = kLastScr;
  // A pack's bytes take their time at the mux rate before the next pack's
  // clock reference can be read.
  auto transferTicks = [](const PackPlan& pack) {
    const std::uint64_t bytes = pack.units.size() * kUnitSize;
    const std::uint64_t bytesPerSecond = std::uint64_t{kMuxRate} * 50;
    return (bytes * 90'000 + bytesPerSecond - 1) / bytesPerSecond;
  };
  for (std::size_t k = packs.size() - 1; k-- > 1;) {
    const std::uint64_t deadline = packDeadline(packs[k]);
    const std::uint64_t latest = packs[k + 1].scr - transferTicks(packs[k]);
    packs[k].scr = std::min({deadline - 1, latest, deadline > lead ? deadline - lead : 1});
  }
  packs.front().scr = kFirstScr;
  if (packs[1].scr < kFirstScr + transferTicks(packs.front())) {
    return errorInFile(videoFile, "expected room for rising clock references");
  }

  // Write the units.
  std::vector<std::uint8_t> out;
  out.reserve(kFileSize);
  for (std::size_t k = 0; k < packs.size(); ++k) {
    for (std::size_t u = 0; u < packs[k].units.size(); ++u) {
      const UnitRef& unit = packs[k].units[u];
      if (u == 0) putPackHeader(out, packs[k].scr);
      if (k == 0 && u == 0) out.insert(out.end(), kSystemHeader.begin(), kSystemHeader.end());
      if (unit.audio) {
        const std::uint16_t length = audioLengths[unit.packet];
        putPacketStart(out, kAudioStreamId, length);
        putTimeStamp(out, 0b0010, audioPts[unit.packet]);
        auto from = audio.begin() + static_cast<std::ptrdiff_t>(audioOffsets[unit.packet]);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(length - kAudioHeader));
        if (unit.packet + 1 == audioLengths.size()) putPadding(out, kLastPaddingLength);
      } else {
        const std::uint16_t length = videoLengths[unit.packet];
        const VideoPacketPlan& placed = layout.packets[unit.packet];
        putPacketStart(out, kVideoStreamId, length);
        if (placed.firstPicture) {
          const std::uint64_t dts = dtsOf(*placed.firstPicture);
          putTimeStamp(out, 0b0011, dts + kVideoPtsAfterDts);
          putTimeStamp(out, 0b0001, dts);
        } else {
          out.push_back(0x0F);
        }
        auto from = stuffed.begin() + static_cast<std::ptrdiff_t>(placed.streamOffset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(placed.payloadSize));
        if (unit.packet + 1 == videoLengths.size()) putPadding(out, kFirstPaddingLength);
      }
    }
  }
  YAT_TRY(checkClip("muxed clip", out));
  return out;
}

}  // namespace yat::mpeg
