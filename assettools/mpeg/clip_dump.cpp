/*
 * Builds a text listing of an analysed clip, appended to one string in a fixed order. It begins
 * with sizes and per-stream packet counts, then each pack with its system headers and packets.
 * Next comes the video summary with any picture start codes split across packets, then the GOPs
 * with their pictures and slices, and last the audio frames. Places are shown as 1-based unit
 * numbers, found by dividing byte offsets by the unit size. Packets and pictures are walked with
 * cursors that advance while their pack or GOP index matches.
 */
#include "mpeg/clip_dump.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace yat::mpeg {
namespace {

// A line may hold a long file name: measured first, never cut.
std::string format(const char* pattern, auto... values) {
  // snprintf with no buffer returns the length the text needs, without its terminator. A negative
  // result or an empty text gives an empty string.
  const int size = std::snprintf(nullptr, 0, pattern, values...);
  if (size <= 0) return {};
  // One extra byte lets snprintf write its terminating null, which pop_back then drops.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, values...);
  text.pop_back();
  return text;
}

std::string stamps(const Packet& packet) {
  std::string text;
  if (packet.pts) text += format(" PTS %llu", static_cast<unsigned long long>(*packet.pts));
  if (packet.dts) text += format(" DTS %llu", static_cast<unsigned long long>(*packet.dts));
  // The note depends on the PTS alone, so a packet with a DTS but no PTS is listed with both.
  if (!packet.pts) text += " no time stamp";
  return text;
}

const char* typeName(PictureType type) {
  switch (type) {
    case PictureType::I: return "I";
    case PictureType::P: return "P";
    case PictureType::B: return "B";
    case PictureType::D: return "D";
  }
  // Reached only by a value outside the four named types.
  return "?";
}

void dumpStreams(const ClipAnalysis& clip, std::size_t unit, std::string& out) {
  const SystemStream& system = clip.system;
  // For example, 10000 bytes in units of 2048 print as 4 units with 1808 bytes over.
  out += format("%s: %llu bytes, %llu units of %zu (%llu bytes over)\n", clip.file.c_str(),
                static_cast<unsigned long long>(system.size), static_cast<unsigned long long>(system.size / unit), unit,
                static_cast<unsigned long long>(system.size % unit));
  std::map<std::uint8_t, std::size_t> packetCounts;
  std::map<std::uint8_t, std::size_t> stampedCounts;
  // Lengths are kept in descending order, so each stream lists its longest packet length first,
  // each with how many packets have it. Streams are listed by ascending id.
  std::map<std::uint8_t, std::map<std::uint16_t, std::size_t, std::greater<>>> lengths;
  for (const Packet& packet : system.packets) {
    ++packetCounts[packet.streamId];
    if (packet.pts) ++stampedCounts[packet.streamId];
    ++lengths[packet.streamId][packet.length];
  }
  out += format("packs: %zu, system headers: %zu, end code: %s\n", system.packs.size(), system.systemHeaders.size(),
                system.endCodeOffset ? "yes" : "no");
  for (auto [stream, count] : packetCounts) {
    // operator[] yields zero for a stream that has no stamped packet.
    out += format("stream 0x%02X: %zu packets, %zu with time stamps, lengths", stream, count, stampedCounts[stream]);
    for (auto [length, times] : lengths[stream]) out += format(" %u (%zu)", length, times);
    out += "\n";
  }
}

void dumpSystemHeader(const SystemHeader& header, std::string& out) {
  out += format("  system header: length %u, rate bound %u, audio bound %u, video bound %u, fixed %d, CSPS %d\n",
                header.headerLength, header.rateBound, header.audioBound, header.videoBound, header.fixedFlag,
                header.cspsFlag);
  for (const SystemHeaderStream& entry : header.streams) {
    out += format("    stream 0x%02X: buffer bound scale %d, size bound %u\n", entry.streamId, entry.bufferBoundScale,
                  entry.bufferSizeBound);
  }
}

void dumpPacks(const SystemStream& system, std::size_t unit, std::string& out) {
  std::size_t next = 0;
  for (std::size_t k = 0; k < system.packs.size(); ++k) {
    const PackHeader& pack = system.packs[k];
    // A pack runs to the next pack's offset, and the last pack runs to the end of the stream.
    const std::uint64_t end = k + 1 < system.packs.size() ? system.packs[k + 1].offset : system.size;
    // The unit count rounds up. A pack at byte 2048 that ends at 6144, in units of 2048, is unit 2
    // and spans 2 units. The SCR is shown in seconds of a 90 kHz clock.
    out += format("pack %zu at 0x%llx: unit %llu, %llu units, SCR %llu (%.3f s), mux rate %u\n", k + 1,
                  static_cast<unsigned long long>(pack.offset), static_cast<unsigned long long>(pack.offset / unit + 1),
                  static_cast<unsigned long long>((end - pack.offset + unit - 1) / unit),
                  static_cast<unsigned long long>(pack.scr), static_cast<double>(pack.scr) / 90000.0, pack.muxRate);
    for (const SystemHeader& header : system.systemHeaders) {
      // A system header is listed under the pack whose byte range holds it.
      if (header.offset >= pack.offset && header.offset < end) dumpSystemHeader(header, out);
    }
    // The cursor carries over from pack to pack, so packets must come in pack order. It stops at
    // the first packet of another pack.
    for (; next < system.packets.size() && system.packets[next].pack == k; ++next) {
      const Packet& packet = system.packets[next];
      out += format("  unit %llu packet 0x%02X length %u payload %zu", static_cast<unsigned long long>(packet.offset / unit + 1),
                    packet.streamId, packet.length, packet.payloadSize) +
             stamps(packet) + "\n";
    }
  }
}

void dumpVideoStream(const ClipAnalysis& clip, std::size_t unit, std::string& out) {
  const VideoStream& video = clip.video;
  out += format("video stream: %zu bytes, %zu sequence headers, %zu GOPs, %zu pictures, %zu user data, %zu extensions, "
                "%zu sequence end codes\n",
                video.size, video.sequenceHeaders.size(), video.gops.size(), video.pictures.size(), video.userDataCount,
                video.extensionCount, video.sequenceEndCount);
  // Only the first sequence header is described.
  if (!video.sequenceHeaders.empty()) {
    const SequenceHeader& sequence = video.sequenceHeaders.front();
    out += format("sequence: %ux%u, aspect code %u, rate code %u, bit rate 0x%X, VBV buffer %u, constrained %d\n",
                  sequence.width, sequence.height, sequence.aspectRatioCode, sequence.pictureRateCode, sequence.bitRate,
                  sequence.vbvBufferSize, sequence.constrainedParameters);
  }
  for (const Picture& pic : video.pictures) {
    const std::size_t run = runHolding(clip.videoBytes, pic.offset);
    // A picture start code takes four bytes, and it is split when its first and fourth bytes lie
    // in different packets. With a run at stream offset 1000 of 500 bytes and a picture at 1498,
    // that packet holds 2 bytes of the code.
    if (runHolding(clip.videoBytes, pic.offset + 3) == run) continue;
    const auto& where = clip.videoBytes.runs[run];
    out += format("picture start code split across packets: picture %zu, %llu byte(s) in the packet at unit %llu\n",
                  static_cast<std::size_t>(&pic - video.pictures.data()),
                  static_cast<unsigned long long>(where.streamOffset + where.size - pic.offset),
                  static_cast<unsigned long long>(where.fileOffset / unit + 1));
  }
}

void dumpPicture(const Picture& pic, std::size_t number, std::string& out) {
  out += format("  picture %zu: %s, temporal reference %u, %zu bytes, VBV delay 0x%04X", number, typeName(pic.type),
                pic.temporalReference, pic.codedSize, pic.vbvDelay);
  // The forward f code is listed for every picture type but I.
  if (pic.type != PictureType::I) out += format(", f code %u", pic.forwardFCode);
  out += ", slices:";
  for (const Slice& slice : pic.slices) {
    out += format(" row %u", slice.verticalPosition);
    // Macroblock counts appear only for slices that were read that deep.
    if (slice.macroblocks) out += format(" (%u macroblocks)", *slice.macroblocks);
  }
  out += "\n";
}

void dumpGops(const VideoStream& video, std::string& out) {
  std::size_t picture = 0;
  for (std::size_t g = 0; g < video.gops.size(); ++g) {
    const GopHeader& gop = video.gops[g];
    out += format("GOP %zu: time code %02u:%02u:%02u picture %u, drop %d, closed %d, broken %d\n", g, gop.hours,
                  gop.minutes, gop.seconds, gop.pictures, gop.dropFrame, gop.closedGop, gop.brokenLink);
    // Pictures are numbered across the whole stream, not within their GOP.
    for (; picture < video.pictures.size() && video.pictures[picture].gop == g; ++picture) {
      dumpPicture(video.pictures[picture], picture, out);
    }
  }
}

void dumpAudio(const AudioStream& audio, std::string& out) {
  out += format("audio stream: %zu bytes, %zu frames\n", audio.size, audio.frames.size());
  for (std::size_t f = 0; f < audio.frames.size(); ++f) {
    const AudioFrame& frame = audio.frames[f];
    out += format("  frame %zu: %02X %02X %02X %02X, layer %u, %u kbit/s, %u Hz, mode %u, %zu bytes, %zu trailing bits%s\n",
                  f, frame.header[0], frame.header[1], frame.header[2], frame.header[3], frame.layer, frame.bitrateKbps,
                  frame.samplingRate, frame.mode, frame.size, frame.trailingBits,
                  frame.trailingBitsZero ? " (zero)" : " (not zero)");
  }
}

}  // namespace

std::string dumpClip(const ClipAnalysis& clip, std::size_t unitSize) {
  std::string out;
  // A unit size of zero is taken as 1, so the divisions by it stay defined.
  const std::size_t unit = std::max<std::size_t>(unitSize, 1);
  dumpStreams(clip, unit, out);
  dumpPacks(clip.system, unit, out);
  dumpVideoStream(clip, unit, out);
  dumpGops(clip.video, out);
  dumpAudio(clip.audio, out);
  return out;
}

}  // namespace yat::mpeg
