/*
 * Judges a clip file against one fixed layout, layer by layer. It checks the system layer of
 * units, packs and packets, then the video headers and macroblocks, then the audio frames, and
 * finally the time stamps that tie packets to pictures and frames. checkClip drives the order,
 * analysing a layer into the shared ClipAnalysis only after the layer beneath it has passed, so
 * each check can rely on counts already verified. Errors point at file offsets; offsets within the
 * video and audio streams are mapped back with fileOffsetOf.
 */
#include "package/clip/clip_check.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "package/clip/clip_figures.h"

namespace yat::package::clip {
namespace {

using namespace yat::mpeg;

std::string num(std::uint64_t value) { return std::to_string(value); }

// One thing that starts in a unit: a pack header, the system header or a packet.
struct UnitItem {
  enum Kind { kPack, kSystemHeader, kPacket } kind;
  std::uint64_t offset;
  std::uint64_t size;
  // Set only for packet items; it stays null for pack headers and system headers.
  const Packet* packet = nullptr;
};

std::vector<UnitItem> itemsInOrder(const SystemStream& system) {
  std::vector<UnitItem> items;
  // A pack header takes kPackHeaderSize bytes and a system header its stored bytes. A packet takes
  // six bytes plus its length field, covering the start code and the length field themselves.
  for (const PackHeader& pack : system.packs) items.push_back({UnitItem::kPack, pack.offset, kPackHeaderSize});
  for (const SystemHeader& header : system.systemHeaders) {
    items.push_back({UnitItem::kSystemHeader, header.offset, header.bytes.size()});
  }
  for (const Packet& packet : system.packets) {
    items.push_back({UnitItem::kPacket, packet.offset, 6u + packet.length, &packet});
  }
  // Sorting by offset merges the three lists into file order, so each unit's list reads in the
  // order its items appear.
  std::sort(items.begin(), items.end(), [](const UnitItem& a, const UnitItem& b) { return a.offset < b.offset; });
  return items;
}

struct ExpectedPacket {
  std::uint8_t streamId;  // 0: video or audio
  std::uint16_t length;
};

Status checkPacketForm(const ClipAnalysis& clip, const UnitItem& item, const ExpectedPacket& want,
                       std::size_t unit) {
  // A pack header or system header standing where a packet is wanted fails here, with the unit
  // number.
  if (item.kind != UnitItem::kPacket) {
    return errorAtOffset(clip.file, item.offset, "a packet in unit " + num(unit));
  }
  const Packet& packet = *item.packet;
  if (want.streamId != 0 && packet.streamId != want.streamId) {
    return errorAtOffset(clip.file, packet.offset, "stream " + std::to_string(want.streamId) +
                                                       " in unit " + num(unit) + ", found stream " +
                                                       std::to_string(packet.streamId));
  }
  // A wanted stream id of 0 accepts either video or audio; which of the two belongs there is
  // decided later from the pack layout.
  if (want.streamId == 0 && packet.streamId != kVideoStreamId && packet.streamId != kAudioStreamId) {
    return errorAtOffset(clip.file, packet.offset, "a video (0xE0) or audio (0xC0) packet in unit " + num(unit));
  }
  // The length mismatch is reported at offset + 4, where the packet's length field begins.
  if (packet.length != want.length) {
    return errorAtOffset(clip.file, packet.offset + 4, "packet length " + num(want.length) + " in unit " +
                                                           num(unit) + ", found " + num(packet.length));
  }
  return {};
}

Status checkUnits(const ClipAnalysis& clip, std::vector<std::vector<UnitItem>>& units) {
  const auto items = itemsInOrder(clip.system);
  units.assign(kUnitCount, {});
  for (const UnitItem& item : items) {
    // Units are numbered from 0 here but from 1 in messages: an item at offset 4096 has index 2
    // and is called unit 3.
    const std::size_t unit = item.offset / kUnitSize;
    // The item's last byte must fall in the same unit. A packet at offset 2040 with size 16 ends
    // at byte 2055 and so crosses into the next unit.
    if ((item.offset + item.size - 1) / kUnitSize != unit) {
      return errorAtOffset(clip.file, item.offset, "an item that ends inside its 2,048-byte unit " + num(unit + 1));
    }
    // This test comes after the crossing test, so an item straddling the last unit's end is
    // reported by the crossing test first.
    if (unit >= kUnitCount) return errorAtOffset(clip.file, item.offset, "nothing behind unit 337");
    units[unit].push_back(item);
  }
  for (std::size_t index = 0; index < kUnitCount; ++index) {
    const std::size_t unit = index + 1;
    const auto& list = units[index];
    const std::uint64_t at = index * kUnitSize;
    // Every unit must hold something, so every unit list used below has at least one entry.
    if (list.empty()) return errorAtOffset(clip.file, at, "a packet in unit " + num(unit));
    const bool opensPack = list.front().kind == UnitItem::kPack;
    // Each unit must match one of five layouts: unit 1, the last video unit, the last unit, a unit
    // opening with a pack, or a lone packet.
    if (unit == 1) {
      if (list.size() != 3 || !opensPack || list[1].kind != UnitItem::kSystemHeader) {
        return errorAtOffset(clip.file, at, "a pack header, the system header and a video packet in unit 1");
      }
      YAT_TRY(checkPacketForm(clip, list[2], {kVideoStreamId, kFirstUnitLength}, unit));
    } else if (unit == kLastVideoUnit) {
      if (list.size() != 2 || opensPack) {
        return errorAtOffset(clip.file, at, "the last video packet and a padding packet in unit 332");
      }
      YAT_TRY(checkPacketForm(clip, list[0], {kVideoStreamId, kLastVideoLength}, unit));
      YAT_TRY(checkPacketForm(clip, list[1], {kPaddingStreamId, kFirstPaddingLength}, unit));
    } else if (unit == kUnitCount) {
      if (list.size() != 3 || !opensPack) {
        return errorAtOffset(clip.file, at, "a pack header, the last audio packet and a padding packet in unit 337");
      }
      YAT_TRY(checkPacketForm(clip, list[1], {kAudioStreamId, kLastAudioLength}, unit));
      YAT_TRY(checkPacketForm(clip, list[2], {kPaddingStreamId, kLastPaddingLength}, unit));
    } else if (opensPack) {
      if (list.size() != 2) return errorAtOffset(clip.file, at, "a pack header and one packet in unit " + num(unit));
      YAT_TRY(checkPacketForm(clip, list[1], {0, kPackOpeningLength}, unit));
    } else {
      if (list.size() != 1) return errorAtOffset(clip.file, at, "one packet in unit " + num(unit));
      YAT_TRY(checkPacketForm(clip, list[0], {0, kPlainUnitLength}, unit));
    }
  }
  return {};
}

// Returns the unit's first packet, skipping a leading pack header or system header.
const Packet& firstPacketOf(const std::vector<UnitItem>& unit) {
  for (const UnitItem& item : unit) {
    if (item.kind == UnitItem::kPacket) return *item.packet;
  }
  return *unit.back().packet;  // unreachable: checkUnits gives every unit a packet
}

Status checkPacks(const ClipAnalysis& clip, const std::vector<std::vector<UnitItem>>& units) {
  const auto& packs = clip.system.packs;
  if (packs.size() != kPackCount) {
    return errorInFile(clip.file, "expected " + num(kPackCount) + " packs, found " + num(packs.size()));
  }
  std::map<std::size_t, std::size_t> videoPackSizes;
  std::size_t audioPacks = 0;
  for (std::size_t k = 0; k < packs.size(); ++k) {
    // A pack spans from its own unit to the unit of the next pack, and the last pack reaches the
    // end of the clip, so the spans of all packs add up to kUnitCount.
    const std::size_t firstUnit = packs[k].offset / kUnitSize;
    const std::size_t endUnit = k + 1 < packs.size() ? packs[k + 1].offset / kUnitSize : kUnitCount;
    const std::size_t span = endUnit - firstUnit;
    if (k == 0) {
      if (span != kFirstPackUnits) {
        return errorAtOffset(clip.file, packs[k].offset, "a first pack of 36 units, found " + num(span));
      }
      for (std::size_t u = 0; u < span; ++u) {
        // Within the first pack, the units at kFirstPackAudioUnit and at the pack's last position
        // carry audio, and every other unit carries video.
        const bool audio = u + 1 == kFirstPackAudioUnit || u + 1 == kFirstPackUnits;
        const Packet& packet = firstPacketOf(units[u]);
        if (packet.streamId != (audio ? kAudioStreamId : kVideoStreamId)) {
          return errorAtOffset(clip.file, packet.offset,
                               "video, audio, 33 video and audio packets in the first pack");
        }
      }
      continue;
    }
    // The first packet after the pack header decides whether a pack is audio or video. An audio
    // pack must span exactly one unit.
    const std::uint8_t stream = firstPacketOf(units[firstUnit]).streamId;
    if (stream == kAudioStreamId) {
      if (span != 1) return errorAtOffset(clip.file, packs[k].offset, "an audio pack of one unit");
      ++audioPacks;
      continue;
    }
    for (std::size_t u = firstUnit; u < endUnit; ++u) {
      const Packet& packet = firstPacketOf(units[u]);
      if (packet.streamId != kVideoStreamId) {
        return errorAtOffset(clip.file, packet.offset, "only video packets in a video pack");
      }
    }
    // The second pack's span is checked only after it has passed as a video pack.
    if (k == 1 && span != kSecondPackUnits) {
      return errorAtOffset(clip.file, packs[k].offset, "a second pack of 16 units, found " + num(span));
    }
    // Counts video packs by span. The map is compared whole with kVideoPackSizes, so both a
    // missing size and an extra one fail, and the message lists the counts found as count x units.
    ++videoPackSizes[span];
  }
  std::map<std::size_t, std::size_t> wanted;
  for (const PackSizeCount& entry : kVideoPackSizes) wanted[entry.units] = entry.packs;
  if (videoPackSizes != wanted) {
    std::string found;
    for (auto [size, count] : videoPackSizes) found += " " + num(count) + "x" + num(size);
    return errorInFile(clip.file, "expected video packs of 66x1, 15x5, 7x6, 3x7 and 1x16 units, found" + found);
  }
  if (audioPacks != kAudioPackCount) {
    return errorInFile(clip.file, "expected 81 one-unit audio packs, found " + num(audioPacks));
  }
  // The loop starts at index kLastVideoUnit, which is unit kLastVideoUnit + 1, so every unit after
  // the last video unit must lead with audio.
  for (std::size_t u = kLastVideoUnit; u < kUnitCount; ++u) {
    const Packet& packet = firstPacketOf(units[u]);
    if (packet.streamId != kAudioStreamId) {
      return errorAtOffset(clip.file, packet.offset, "only audio behind unit 332");
    }
  }
  // Clock references: 0 first, rising, 969,419 last, ahead of every time stamp.
  for (std::size_t k = 0; k < packs.size(); ++k) {
    const PackHeader& pack = packs[k];
    // Errors point into the pack header, at offset + 9 for the mux rate and offset + 4 for the
    // SCR.
    if (pack.muxRate != kMuxRate) {
      return errorAtOffset(clip.file, pack.offset + 9, "mux rate 1,101,366, found " + num(pack.muxRate));
    }
    if (k == 0 && pack.scr != kFirstScr) return errorAtOffset(clip.file, pack.offset + 4, "SCR 0 in the first pack");
    // The SCR must strictly rise, so an SCR equal to the previous pack's fails.
    if (k > 0 && pack.scr <= packs[k - 1].scr) {
      return errorAtOffset(clip.file, pack.offset + 4, "an SCR above the previous pack's " + num(packs[k - 1].scr));
    }
    if (k + 1 == packs.size() && pack.scr != kLastScr) {
      return errorAtOffset(clip.file, pack.offset + 4, "SCR 969,419 in the last pack, found " + num(pack.scr));
    }
  }
  for (const Packet& packet : clip.system.packets) {
    // packet.pack indexes the pack the packet belongs to. A time stamp equal to that pack's SCR
    // fails; it must be strictly later.
    const std::uint64_t scr = packs[packet.pack].scr;
    if ((packet.pts && *packet.pts <= scr) || (packet.dts && *packet.dts <= scr)) {
      return errorAtOffset(clip.file, packet.offset + 6, "time stamps later than the pack's SCR " + num(scr));
    }
  }
  return {};
}

Status checkPackets(const ClipAnalysis& clip, std::span<const std::uint8_t> data) {
  const auto& headers = clip.system.systemHeaders;
  if (headers.size() != 1) return errorInFile(clip.file, "expected one system header, found " + num(headers.size()));
  // Compares the header byte for byte with kSystemHeader, lengths included.
  if (!std::equal(headers[0].bytes.begin(), headers[0].bytes.end(), kSystemHeader.begin(), kSystemHeader.end())) {
    return errorAtOffset(clip.file, headers[0].offset, "the system header 00 00 01 BB 00 0C A1 9C 6D 04 21 FF E0 E0 E6 C0 C0 20");
  }
  std::map<std::uint8_t, std::size_t> counts;
  for (const Packet& packet : clip.system.packets) {
    ++counts[packet.streamId];
    // Offset + 6 points just past the start code and the length field, where the packet's header
    // fields begin.
    if (packet.stuffingBytes != 0 || packet.hasStdBuffer) {
      return errorAtOffset(clip.file, packet.offset + 6, "no stuffing bytes and no STD buffer fields");
    }
    if (packet.streamId == kAudioStreamId && (!packet.pts || packet.dts)) {
      return errorAtOffset(clip.file, packet.offset + 6, "a PTS (alone) in every audio packet");
    }
    if (packet.streamId == kVideoStreamId && packet.pts.has_value() != packet.dts.has_value()) {
      return errorAtOffset(clip.file, packet.offset + 6, "PTS and DTS together or no time stamp in a video packet");
    }
    if (packet.streamId == kPaddingStreamId) {
      // A padding packet must carry no PTS, and each byte of its payload, read from the raw data,
      // must be 0xFF.
      if (packet.pts) return errorAtOffset(clip.file, packet.offset + 6, "the byte 0x0F opening a padding packet");
      for (std::size_t i = 0; i < packet.payloadSize; ++i) {
        if (data[packet.payloadOffset + i] != 0xFF) {
          return errorAtOffset(clip.file, packet.payloadOffset + i, "padding bytes of 0xFF");
        }
      }
    }
  }
  // operator[] inserts the three expected ids even when they are absent, so counts.size() exceeds
  // 3 only when some other stream id occurred.
  if (counts[kVideoStreamId] != kVideoPackets || counts[kAudioStreamId] != kAudioPackets ||
      counts[kPaddingStreamId] != kPaddingPackets || counts.size() != 3) {
    return errorInFile(clip.file, "expected 254 video, 83 audio and 2 padding packets and no other stream");
  }
  // The clip must end without an end code.
  if (clip.system.endCodeOffset) return errorAtOffset(clip.file, *clip.system.endCodeOffset, "no end code");
  return {};
}

}  // namespace

Status checkSystemLayer(const ClipAnalysis& clip, std::span<const std::uint8_t> data) {
  std::vector<std::vector<UnitItem>> units;
  // checkUnits fills units, which checkPacks then reads; checkPackets runs last.
  YAT_TRY(checkUnits(clip, units));
  YAT_TRY(checkPacks(clip, units));
  return checkPackets(clip, data);
}

namespace {

// Maps an offset within the video stream to the file offset of that byte.
std::uint64_t videoAt(const ClipAnalysis& clip, std::uint64_t streamOffset) {
  return clip.videoBytes.fileOffsetOf(streamOffset);
}

// The stream's size and its units: sequence headers, each directly ahead of
// its GOP header, and no optional start codes.
Status checkVideoUnits(const ClipAnalysis& clip) {
  const VideoStream& video = clip.video;
  if (video.size != kVideoBytes) {
    return errorInFile(clip.file, "expected 515,694 bytes of video, found " + num(video.size));
  }
  if (video.firstOptionalCode) {
    return errorAtOffset(clip.file, videoAt(clip, *video.firstOptionalCode),
                         "no user data, extension or sequence end code in the video");
  }
  if (video.sequenceHeaders.size() != kGopCount || video.gops.size() != kGopCount) {
    return errorInFile(clip.file, "expected 27 sequence headers and 27 GOPs, found " +
                                      num(video.sequenceHeaders.size()) + " and " + num(video.gops.size()));
  }
  for (std::size_t g = 0; g < kGopCount; ++g) {
    const SequenceHeader& sequence = video.sequenceHeaders[g];
    if (!std::equal(sequence.bytes.begin(), sequence.bytes.end(), kSequenceHeader.begin(), kSequenceHeader.end())) {
      return errorAtOffset(clip.file, videoAt(clip, sequence.offset), "the sequence header 00 00 01 B3 28 01 68 15 FF FF E0 18");
    }
    const GopHeader& gop = video.gops[g];
    // The GOP header must follow its sequence header with no gap between them.
    if (gop.offset != sequence.offset + kSequenceHeader.size()) {
      return errorAtOffset(clip.file, videoAt(clip, gop.offset), "a GOP header directly behind a sequence header");
    }
    // The time code follows from the GOP's first picture number at 30 pictures per second: picture
    // 95 needs minutes 0, seconds 3 and pictures 5.
    const std::size_t first = g * kGopPictures;
    const unsigned seconds = static_cast<unsigned>(first / kPicturesPerSecond);
    if (gop.dropFrame || gop.closedGop || gop.brokenLink || gop.hours != 0 || gop.minutes != seconds / 60 ||
        gop.seconds != seconds % 60 || gop.pictures != first % kPicturesPerSecond) {
      // The error points 4 bytes past the GOP start code, where the time code and flags begin.
      return errorAtOffset(clip.file, videoAt(clip, gop.offset) + 4,
                           "GOP flags 0 and time code picture " + num(first) + " at 30 per second");
    }
  }
  return {};
}

// The range of coded sizes of each picture type, and the P pictures with
// forward f code 2, gathered over the pictures.
struct PictureFigures {
  std::size_t fCode2 = 0;
  // The minimums start at SIZE_MAX and the maximums at 0, so the first picture of each type sets
  // both.
  std::size_t minI = SIZE_MAX, maxI = 0, minP = SIZE_MAX, maxP = 0;
};

Status checkPictureHeader(const ClipAnalysis& clip, std::size_t n, PictureFigures& figures) {
  const Picture& picture = clip.video.pictures[n];
  const std::size_t gop = n / kGopPictures;
  const std::size_t inGop = n % kGopPictures;
  const std::uint64_t where = videoAt(clip, picture.offset);
  if (picture.gop != gop) return errorAtOffset(clip.file, where, "picture " + num(n) + " in GOP " + num(gop));
  const PictureType want = inGop == 0 ? PictureType::I : PictureType::P;
  if (picture.type != want) {
    return errorAtOffset(clip.file, where, std::string(inGop == 0 ? "an I" : "a P") + " picture as picture " + num(n));
  }
  if (picture.temporalReference != inGop) return errorAtOffset(clip.file, where + 4, "temporal reference " + num(inGop));
  if (picture.vbvDelay != kVbvDelay || picture.extraInformation) {
    return errorAtOffset(clip.file, where + 4, "VBV delay 0xFFFF and no extra information");
  }
  if (picture.type == PictureType::I) {
    // The extremes are recorded before the range test; a picture out of range ends the check here
    // anyway.
    figures.minI = std::min(figures.minI, picture.codedSize);
    figures.maxI = std::max(figures.maxI, picture.codedSize);
    if (picture.codedSize < kMinIPictureBytes || picture.codedSize > kMaxIPictureBytes) {
      return errorAtOffset(clip.file, where, "an I picture of 9,660 to 25,269 bytes, found " + num(picture.codedSize));
    }
    return {};
  }
  if (picture.fullPelForward || (picture.forwardFCode != 1 && picture.forwardFCode != 2)) {
    return errorAtOffset(clip.file, where + 7, "full pel forward vector 0 and forward f code 1 or 2");
  }
  // The counter is incremented only for f code 2 pictures, so a second such picture fails at its
  // own header.
  if (picture.forwardFCode == 2 && ++figures.fCode2 > kPicturesWithForwardFCode2) {
    return errorAtOffset(clip.file, where + 7, "forward f code 1 (only one P picture has f code 2)");
  }
  figures.minP = std::min(figures.minP, picture.codedSize);
  figures.maxP = std::max(figures.maxP, picture.codedSize);
  if (picture.codedSize < kMinPPictureBytes || picture.codedSize > kMaxPPictureBytes) {
    return errorAtOffset(clip.file, where, "a P picture of 288 to 23,039 bytes, found " + num(picture.codedSize));
  }
  return {};
}

Status checkSliceHeaders(const ClipAnalysis& clip, std::size_t n) {
  const Picture& picture = clip.video.pictures[n];
  if (picture.slices.size() != kSliceRows.size()) {
    return errorAtOffset(clip.file, videoAt(clip, picture.offset),
                         "five slices in picture " + num(n) + ", found " + num(picture.slices.size()));
  }
  for (std::size_t s = 0; s < kSliceRows.size(); ++s) {
    const Slice& slice = picture.slices[s];
    const std::uint64_t where = videoAt(clip, slice.offset);
    if (slice.verticalPosition != kSliceRows[s] || slice.extraInformation) {
      return errorAtOffset(clip.file, where, "a slice at row " + num(kSliceRows[s]) + " without extra information");
    }
    // An address increment of 1 means the slice opens at the first macroblock of its row.
    if (slice.firstAddressIncrement != 1) {
      return errorAtOffset(clip.file, where + 4,
                           "a slice that starts at the first macroblock of row " + num(kSliceRows[s]) +
                               " (address increment 1), found " + num(slice.firstAddressIncrement));
    }
  }
  return {};
}

Status checkPictureFigures(const ClipAnalysis& clip, const PictureFigures& figures) {
  // Beyond each picture's own range check, the extremes must reach both bounds exactly, and
  // exactly one picture must have f code 2.
  if (figures.fCode2 != kPicturesWithForwardFCode2) {
    return errorInFile(clip.file, "expected one P picture with forward f code 2, found " + num(figures.fCode2));
  }
  if (figures.minI != kMinIPictureBytes || figures.maxI != kMaxIPictureBytes || figures.minP != kMinPPictureBytes ||
      figures.maxP != kMaxPPictureBytes) {
    return errorInFile(clip.file, "expected I pictures of 9,660 to 25,269 and P pictures of 288 to 23,039 bytes, found " +
                                      num(figures.minI) + " to " + num(figures.maxI) + " and " + num(figures.minP) +
                                      " to " + num(figures.maxP));
  }
  return {};
}

// The macroblocks, read once the headers that say how they are coded have
// passed: every picture covered by its slices, and the I pictures' slices
// of their stated sizes.
Status checkMacroblocks(const ClipAnalysis& clip) {
  const ElementaryStream& bytes = clip.videoBytes;
  // Parses the video again, this time down to the macroblocks, which the earlier analysis did not
  // read. P pictures fail only through errors raised by this parse.
  YAT_ASSIGN(video, parseVideoStream(clip.file, bytes.bytes,
                                     [&bytes](std::uint64_t offset) { return bytes.fileOffsetOf(offset); },
                                     VideoDepth::kMacroblocks));
  for (const Picture& picture : video.pictures) {
    if (picture.type != PictureType::I) continue;
    // Bounding s by both sizes keeps the index inside kIPictureSliceMacroblocks whatever the slice
    // count.
    for (std::size_t s = 0; s < picture.slices.size() && s < kIPictureSliceMacroblocks.size(); ++s) {
      const Slice& slice = picture.slices[s];
      if (slice.macroblocks != kIPictureSliceMacroblocks[s] || slice.skipsMacroblocks) {
        return errorAtOffset(clip.file, videoAt(clip, slice.offset),
                             num(kIPictureSliceMacroblocks[s]) + " macroblocks, none skipped, in the slice");
      }
    }
  }
  return {};
}

}  // namespace

// The headers are judged before the macroblocks are read, so that a fault in
// a header is named there, not where the macroblocks it misdescribes fail.
Status checkVideoLayer(const ClipAnalysis& clip) {
  YAT_TRY(checkVideoUnits(clip));
  const auto& pictures = clip.video.pictures;
  // The picture count is checked before the loop indexes pictures, and every header is judged
  // before checkMacroblocks runs.
  if (pictures.size() != kPictureCount) {
    return errorInFile(clip.file, "expected 314 pictures, found " + num(pictures.size()));
  }
  PictureFigures figures;
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    YAT_TRY(checkPictureHeader(clip, n, figures));
    YAT_TRY(checkSliceHeaders(clip, n));
  }
  YAT_TRY(checkPictureFigures(clip, figures));
  return checkMacroblocks(clip);
}

// Every frame has the one header and size, so the headers can be compared
// before the frames are read: a changed header bit is named where it is,
// not where the frame that it misdescribes stops making sense.
Status checkAudioFrameHeaders(const ClipAnalysis& clip) {
  const auto& bytes = clip.audioBytes.bytes;
  // Steps through the raw audio bytes in whole frames of kAudioFrameBytes from byte 0. Comparison
  // stops at the end of the bytes, so a short last frame is checked only as far as it goes.
  for (std::size_t frame = 0; frame < bytes.size(); frame += kAudioFrameBytes) {
    for (std::size_t i = 0; i < kAudioFrameHeader.size() && frame + i < bytes.size(); ++i) {
      if (bytes[frame + i] != kAudioFrameHeader[i]) {
        return errorAtOffset(clip.file, clip.audioBytes.fileOffsetOf(frame + i),
                             "the audio frame header FF FD 84 04 (384 bytes) of frame " + num(frame / kAudioFrameBytes));
      }
    }
  }
  return {};
}

Status checkAudioLayer(const ClipAnalysis& clip) {
  const AudioStream& audio = clip.audio;
  // Each frame is then judged only on its trailing bits: they must all be zero and number at most
  // kMaxAudioTrailingBits.
  if (audio.size != kAudioBytes || audio.frames.size() != kAudioFrames) {
    return errorInFile(clip.file, "expected 167,808 bytes of audio in 437 frames, found " + num(audio.size) +
                                      " bytes in " + num(audio.frames.size()));
  }
  // Headers and sizes were compared before the frames were read.
  for (const AudioFrame& frame : audio.frames) {
    const std::uint64_t where = clip.audioBytes.fileOffsetOf(frame.offset);
    if (!frame.trailingBitsZero || frame.trailingBits > kMaxAudioTrailingBits) {
      return errorAtOffset(clip.file, where, "0 to 20 zero bits behind the last sample of the frame, found " +
                                                 num(frame.trailingBits) + (frame.trailingBitsZero ? " zero bits" : " bits, not all zero"));
    }
  }
  return {};
}

Status checkTimeStamps(const ClipAnalysis& clip) {
  const auto& videoRuns = clip.videoBytes.runs;
  const auto& pictures = clip.video.pictures;
  std::vector<const Packet*> videoPackets;
  std::vector<const Packet*> audioPackets;
  for (const Packet& packet : clip.system.packets) {
    if (packet.streamId == kVideoStreamId) videoPackets.push_back(&packet);
    if (packet.streamId == kAudioStreamId) audioPackets.push_back(&packet);
  }
  // First picture whose start code begins in each video packet.
  std::vector<std::optional<std::size_t>> firstPicture(videoRuns.size());
  // The run index matches the video packet index: firstPicture[i] is read for videoPackets[i]
  // below.
  std::vector<std::size_t> startsIn(videoRuns.size(), 0);
  std::size_t splits = 0;
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    const std::size_t run = runHolding(clip.videoBytes, pictures[n].offset);
    // A picture whose start code is split counts as starting in the packet that holds its first
    // byte.
    if (!firstPicture[run]) firstPicture[run] = n;
    ++startsIn[run];
    // A start code is four bytes long, so offset + 3 is its last byte; when that byte lies in a
    // different run, the code is split across packets.
    const std::size_t runOfLast = runHolding(clip.videoBytes, pictures[n].offset + 3);
    if (runOfLast == run) continue;
    ++splits;
    const auto& r = videoRuns[run];
    // A split after the first byte means that the start code's first byte is the last byte of its
    // run.
    const bool firstByteOnly = pictures[n].offset + 1 == r.streamOffset + r.size;
    // The packet's time stamps are those of picture n - 2: it holds the
    // starts of pictures n - 2 and n - 1 and no earlier one.
    const bool twoBefore = n >= 2 && firstPicture[run] == n - 2 &&
                           runHolding(clip.videoBytes, pictures[n - 1].offset) == run;
    const bool nextHoldsFollower = n + 1 < pictures.size() &&
                                   runHolding(clip.videoBytes, pictures[n + 1].offset) == run + 1;
    if (!firstByteOnly || !twoBefore || !nextHoldsFollower) {
      return errorAtOffset(clip.file, clip.videoBytes.fileOffsetOf(pictures[n].offset),
                           "a picture start code split after its first byte, in a packet whose picture starts are the two "
                           "pictures before it, with the next picture in the next packet");
    }
  }
  // The whole clip must contain exactly one split start code, and it must have passed the
  // conditions above.
  if (splits != 1) return errorInFile(clip.file, "expected one split picture start code, found " + num(splits));
  std::size_t stamped = 0;
  for (std::size_t i = 0; i < videoPackets.size(); ++i) {
    const Packet& packet = *videoPackets[i];
    if (!firstPicture[i]) {
      if (packet.pts) return errorAtOffset(clip.file, packet.offset + 6, "no time stamp in a packet where no picture starts");
      continue;
    }
    ++stamped;
    // The DTS rises by kPictureTicks for each picture number of the first picture starting in the
    // packet, and the PTS sits kVideoPtsAfterDts above it.
    const std::uint64_t dts = kFirstVideoDts + kPictureTicks * *firstPicture[i];
    if (!packet.dts || !packet.pts || *packet.dts != dts || *packet.pts != dts + kVideoPtsAfterDts) {
      return errorAtOffset(clip.file, packet.offset + 6, "DTS " + num(dts) + " and PTS " + num(dts + kVideoPtsAfterDts) +
                                                             " for picture " + num(*firstPicture[i]));
    }
  }
  if (stamped != kVideoPacketsWithTimeStamps) {
    return errorInFile(clip.file, "expected 108 video packets with time stamps, found " + num(stamped));
  }
  const auto& frames = clip.audio.frames;
  for (std::size_t i = 0; i < audioPackets.size(); ++i) {
    const auto& run = clip.audioBytes.runs[i];
    // Finds the first frame at or after the start of the packet's run. That frame must begin
    // before the run ends, and its index sets the expected PTS through kAudioFrameTicks.
    auto it = std::lower_bound(frames.begin(), frames.end(), run.streamOffset,
                               [](const AudioFrame& frame, std::uint64_t value) { return frame.offset < value; });
    if (it == frames.end() || it->offset >= run.streamOffset + run.size) {
      return errorAtOffset(clip.file, audioPackets[i]->offset, "an audio frame that begins in every audio packet");
    }
    const std::uint64_t pts = kFirstAudioPts + kAudioFrameTicks * static_cast<std::uint64_t>(it - frames.begin());
    if (!audioPackets[i]->pts || *audioPackets[i]->pts != pts) {
      return errorAtOffset(clip.file, audioPackets[i]->offset + 6, "audio PTS " + num(pts));
    }
  }
  return {};
}

Status checkClip(std::string_view file, std::span<const std::uint8_t> data) {
  if (data.size() != kFileSize) {
    // The offset is the end of a short file, or the first byte beyond the expected size of a long
    // one.
    return errorAtOffset(file, std::min<std::uint64_t>(data.size(), kFileSize),
                         "a clip of 690,176 bytes (337 units of 2,048), found " + num(data.size()) + " bytes");
  }
  // Each layer is judged before the next is read from it.
  YAT_ASSIGN(clip, analyseSystemLayer(file, data, kVideoStreamId, kAudioStreamId));
  YAT_TRY(checkSystemLayer(clip, data));
  // Reads the video only down to the slice headers here; the macroblocks are read inside
  // checkVideoLayer, after the headers pass.
  YAT_TRY(analyseVideo(clip, VideoDepth::kSliceHeaders));
  YAT_TRY(checkVideoLayer(clip));
  // Compares the frame headers on the raw audio bytes before analyseAudio parses the frames.
  YAT_TRY(checkAudioFrameHeaders(clip));
  YAT_TRY(analyseAudio(clip));
  YAT_TRY(checkAudioLayer(clip));
  return checkTimeStamps(clip);
}

}  // namespace yat::package::clip
