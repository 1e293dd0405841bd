/*
 * Parses the system layer of a multiplexed stream into packs, system headers, packets and an
 * optional end code, and writes the same items back out. parseSystemStream walks the start codes
 * with a ByteCursor and hands each item to a reader that consumes exactly its bytes. The readers
 * pass bit fields to a BitReader that is given the file offset of its first byte, so errors name
 * absolute offsets. gatherStream joins one stream's payloads and keeps a run per packet, which
 * ElementaryStream::fileOffsetOf uses to map stream offsets back into the file. The put functions
 * emit the bit layouts the readers accept.
 */
#include "mpeg/system_stream.h"

#include <algorithm>

#include "core/byte_cursor.h"
#include "mpeg/bit_reader.h"

namespace yat::mpeg {
namespace {

// Two uppercase hex digits of the low byte of value, used in error messages such as "found 0x81";
// higher bits are masked off.
std::string hexByte(unsigned value) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(value >> 4) & 15], digits[value & 15]};
}

// Pairs the name used in errors about the clock's value bits with the name used in errors about
// its three marker bits.
struct ClockField {
  std::string_view name;
  std::string_view marker;  // the name of its marker bits, spelled out once
};
constexpr ClockField kScr{"system clock reference", "system clock reference marker bit"};
constexpr ClockField kPts{"presentation time stamp", "presentation time stamp marker bit"};
constexpr ClockField kDts{"decoding time stamp", "decoding time stamp marker bit"};

// A 33-bit clock value split 3/15/15, each group followed by a marker bit.
Expected<std::uint64_t> readClock(BitReader& bits, const ClockField& field) {
  YAT_ASSIGN(high, bits.bits(3, field.name));
  YAT_TRY(bits.marker(field.marker));
  YAT_ASSIGN(mid, bits.bits(15, field.name));
  YAT_TRY(bits.marker(field.marker));
  YAT_ASSIGN(low, bits.bits(15, field.name));
  YAT_TRY(bits.marker(field.marker));
  // The first group goes on top, so three groups of all ones give 8'589'934'591, the largest clock
  // the tests write.
  return (std::uint64_t{high} << 30) | (std::uint64_t{mid} << 15) | low;
}

Expected<PackHeader> readPackHeader(ByteCursor& cursor) {
  PackHeader pack;
  pack.offset = cursor.offset();
  // Taking all 12 bytes up front makes a short file fail with the pack header's own message and
  // byte counts before any field is read.
  YAT_ASSIGN(raw, cursor.bytes(12, "a 12-byte pack header"));
  // The reader starts behind the four start code bytes and is told their file offset, so its
  // errors report pack.offset + 4 onward.
  BitReader bits(cursor.file(), raw.subspan(4), pack.offset + 4);
  YAT_ASSIGN(prefix, bits.bits(4, "pack header"));
  if (prefix != 0b0010) return bits.fail("the bits 0010 ahead of the system clock reference");
  YAT_ASSIGN(scr, readClock(bits, kScr));
  pack.scr = scr;
  YAT_TRY(bits.marker("marker bit ahead of the mux rate"));
  YAT_ASSIGN(rate, bits.bits(22, "mux rate"));
  YAT_TRY(bits.marker("marker bit behind the mux rate"));
  // Offset 9 is where the mux rate field begins: 4 start code bytes plus the 5 bytes of prefix,
  // clock and markers.
  if (rate == 0) return errorAtOffset(cursor.file(), pack.offset + 9, "a mux rate above 0");
  pack.muxRate = rate;
  return pack;
}

Expected<SystemHeader> readSystemHeader(ByteCursor& cursor) {
  SystemHeader header;
  header.offset = cursor.offset();
  YAT_TRY(cursor.skip(4, "system header start code"));
  YAT_ASSIGN(length, cursor.u16be("system header length"));
  // Six bytes is the size of the fixed fields read below (24 bits of rate bound with markers, then
  // 8, 8 and 8 bits).
  if (length < 6) return cursor.failAt(header.offset + 4, "a system header length of at least 6");
  header.headerLength = length;
  YAT_ASSIGN(body, cursor.bytes(length, "system header body"));
  // Copies the header verbatim, from its start code through the end of the body the cursor has
  // just passed.
  header.bytes.assign(cursor.data().begin() + static_cast<std::ptrdiff_t>(header.offset),
                      cursor.data().begin() + static_cast<std::ptrdiff_t>(cursor.offset()));
  // Body bits begin six bytes into the header, behind the start code and length field.
  BitReader bits(cursor.file(), body, header.offset + 6);
  YAT_TRY(bits.marker("marker bit ahead of the rate bound"));
  YAT_ASSIGN(rate, bits.bits(22, "rate bound"));
  header.rateBound = rate;
  YAT_TRY(bits.marker("marker bit behind the rate bound"));
  YAT_ASSIGN(audioBound, bits.bits(6, "audio bound"));
  header.audioBound = audioBound;
  YAT_ASSIGN(fixed, bits.bits(1, "fixed flag"));
  YAT_ASSIGN(csps, bits.bits(1, "CSPS flag"));
  YAT_ASSIGN(audioLock, bits.bits(1, "system audio lock flag"));
  YAT_ASSIGN(videoLock, bits.bits(1, "system video lock flag"));
  header.fixedFlag = fixed != 0;
  header.cspsFlag = csps != 0;
  header.audioLockFlag = audioLock != 0;
  header.videoLockFlag = videoLock != 0;
  YAT_TRY(bits.marker("marker bit ahead of the video bound"));
  YAT_ASSIGN(videoBound, bits.bits(5, "video bound"));
  header.videoBound = videoBound;
  YAT_ASSIGN(reserved, bits.bits(8, "reserved byte"));
  header.reservedByte = static_cast<std::uint8_t>(reserved);
  // Each 3-byte stream entry must fit whole, so the loop ends only when the body is used up
  // exactly; a partial entry fails.
  while (bits.bitsLeft() > 0) {
    YAT_ASSIGN(first, bits.peek(1, "stream entry"));
    // Peeking leaves the bit in place for the 8-bit stream ID read below.
    if (first == 0) return bits.fail("a stream entry (stream ID of 0x80 or above)");
    if (bits.bitsLeft() < 24) return bits.fail("a 3-byte stream entry");
    SystemHeaderStream entry;
    YAT_ASSIGN(id, bits.bits(8, "stream ID"));
    entry.streamId = static_cast<std::uint8_t>(id);
    YAT_ASSIGN(ones, bits.bits(2, "the bits 11 of a stream entry"));
    if (ones != 3) return bits.fail("the bits 11 behind the stream ID");
    YAT_ASSIGN(scale, bits.bits(1, "buffer bound scale"));
    YAT_ASSIGN(size, bits.bits(13, "buffer size bound"));
    entry.bufferBoundScale = scale != 0;
    entry.bufferSizeBound = static_cast<std::uint16_t>(size);
    header.streams.push_back(entry);
  }
  return header;
}

Expected<Packet> readPacket(ByteCursor& cursor, std::uint8_t streamId, std::size_t pack) {
  Packet packet;
  packet.offset = cursor.offset();
  packet.streamId = streamId;
  packet.pack = pack;
  YAT_TRY(cursor.skip(4, "packet start code"));
  YAT_ASSIGN(length, cursor.u16be("packet length"));
  packet.length = length;
  // The length counts every byte behind the length field, so this is the packet's end offset.
  const std::uint64_t end = cursor.offset() + length;
  // Checked before reading the body so the error can give both the length and the bytes left.
  if (length > cursor.remaining()) {
    return cursor.failAt(packet.offset + 4, "a packet length within the file (" +
                                                std::to_string(length) + " bytes, " +
                                                std::to_string(cursor.remaining()) + " left)");
  }
  YAT_ASSIGN(body, cursor.bytes(length, "packet body"));
  std::size_t pos = 0;
  // Errors point at the current body position; the 6 bytes of start code and length precede the
  // body.
  auto failHere = [&](std::string_view what) {
    return errorAtOffset(cursor.file(), packet.offset + 6 + pos, what);
  };
  // Private stream 2 packets get no header parsing: their whole body is payload.
  if (streamId != kPrivateStream2) {
    while (pos < body.size() && body[pos] == 0xFF) {
      ++pos;
      ++packet.stuffingBytes;
    }
    if (packet.stuffingBytes > 16) return failHere("at most 16 stuffing bytes in a packet");
    if (pos >= body.size()) return failHere("a packet header behind the stuffing bytes");
    // Top bits 01 open the two-byte STD buffer field, one scale bit and a 13-bit size; 0x40 0x10
    // gives scale 0 and size 16.
    if ((body[pos] & 0xC0) == 0x40) {
      if (pos + 2 > body.size()) return failHere("two bytes of STD buffer fields");
      packet.hasStdBuffer = true;
      packet.stdBufferScale = (body[pos] & 0x20) != 0;
      packet.stdBufferSize = static_cast<std::uint16_t>(((body[pos] & 0x1F) << 8) | body[pos + 1]);
      pos += 2;
      if (pos >= body.size()) return failHere("a time stamp field behind the STD buffer fields");
    }
    // Upper nibble 0010 means a PTS alone in 5 bytes, 0011 a PTS then a DTS in 10; the lone byte
    // 0x0F marks a header without stamps.
    const unsigned prefix = body[pos] >> 4;
    if (prefix == 0b0010 || prefix == 0b0011) {
      const std::size_t stampBytes = prefix == 0b0011 ? 10 : 5;
      if (pos + stampBytes > body.size()) return failHere("a time stamp inside the packet");
      BitReader bits(cursor.file(), body.subspan(pos, stampBytes), packet.offset + 6 + pos);
      YAT_TRY(bits.skip(4, "time stamp prefix"));
      YAT_ASSIGN(pts, readClock(bits, kPts));
      packet.pts = pts;
      if (prefix == 0b0011) {
        YAT_ASSIGN(dtsPrefix, bits.bits(4, "decoding time stamp prefix"));
        if (dtsPrefix != 0b0001) return bits.fail("the bits 0001 ahead of the decoding time stamp");
        YAT_ASSIGN(dts, readClock(bits, kDts));
        packet.dts = dts;
      }
      pos += stampBytes;
    } else if (body[pos] == 0x0F) {
      ++pos;
    } else {
      return failHere("a time stamp (prefix 0010 or 0011) or the byte 0x0F, found 0x" +
                      hexByte(body[pos]));
    }
  }
  // Everything from the end of the header to the packet's end is payload, so the header form
  // decides payloadSize.
  packet.payloadOffset = packet.offset + 6 + pos;
  packet.payloadSize = static_cast<std::size_t>(end - packet.payloadOffset);
  return packet;
}

}  // namespace

Expected<SystemStream> parseSystemStream(std::string_view file, std::span<const std::uint8_t> data) {
  SystemStream stream;
  stream.size = data.size();
  ByteCursor cursor(file, data);
  if (data.empty()) return errorInFile(file, "empty file, expected a pack header");
  while (!cursor.atEnd()) {
    // Getting back to the top of the loop after an end code means bytes follow it, which is
    // refused.
    if (stream.endCodeOffset) return cursor.fail("nothing behind the end code");
    // Fewer than 4 bytes left here fails with a byte count, as with trailing bytes.
    YAT_TRY(cursor.need(4, "a start code"));
    const std::size_t at = cursor.offset();
    if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) {
      return cursor.fail("a start code 00 00 01");
    }
    const std::uint8_t code = data[at + 3];
    // Requiring a pack first keeps packs non-empty for the packet branch, whose index packs.size()
    // - 1 would otherwise wrap.
    if (stream.packs.empty() && code != kPackStartCode) {
      return cursor.fail("a pack header (00 00 01 BA) at the start of the stream");
    }
    if (code == kPackStartCode) {
      YAT_ASSIGN(pack, readPackHeader(cursor));
      stream.packs.push_back(pack);
    } else if (code == kSystemHeaderStartCode) {
      YAT_ASSIGN(header, readSystemHeader(cursor));
      stream.systemHeaders.push_back(std::move(header));
    } else if (code == kEndStartCode) {
      stream.endCodeOffset = at;
      YAT_TRY(cursor.skip(4, "end code"));
    } else if (code >= 0xBC) {
      YAT_ASSIGN(packet, readPacket(cursor, code, stream.packs.size() - 1));
      stream.packets.push_back(packet);
    } else {
      return cursor.fail("a pack, system header, packet or end start code, found 00 00 01 " +
                         hexByte(code));
    }
  }
  return stream;
}

std::uint64_t ElementaryStream::fileOffsetOf(std::uint64_t streamOffset) const {
  if (runs.empty()) return 0;
  // upper_bound finds the first run starting past the offset, and the run before it holds the
  // byte: with runs of 20 and 3 bytes at stream offsets 0 and 20, offset 21 maps one byte into the
  // second run. The stream's size maps to the end of the last run.
  auto it = std::upper_bound(runs.begin(), runs.end(), streamOffset,
                             [](std::uint64_t value, const Run& run) { return value < run.streamOffset; });
  if (it != runs.begin()) --it;
  return it->fileOffset + (streamOffset - it->streamOffset);
}

ElementaryStream gatherStream(const SystemStream& stream, std::span<const std::uint8_t> data,
                              std::uint8_t streamId) {
  ElementaryStream out;
  // A first pass sizes both vectors so the copy pass appends without reallocating.
  std::size_t size = 0, count = 0;
  for (const Packet& packet : stream.packets) {
    if (packet.streamId != streamId) continue;
    size += packet.payloadSize;
    ++count;
  }
  out.bytes.reserve(size);
  out.runs.reserve(count);
  for (const Packet& packet : stream.packets) {
    if (packet.streamId != streamId) continue;
    // Each run records where the payload lands in the gathered bytes and where it sits in the
    // file.
    out.runs.push_back({out.bytes.size(), packet.payloadOffset, packet.payloadSize});
    auto first = data.begin() + static_cast<std::ptrdiff_t>(packet.payloadOffset);
    out.bytes.insert(out.bytes.end(), first, first + static_cast<std::ptrdiff_t>(packet.payloadSize));
  }
  return out;
}

void putTimeStamp(ByteWriter& out, unsigned prefix, std::uint64_t value) {
  // Bytes are prefix nibble, bits 32-30 and a marker; bits 29-22; bits 21-15 and a marker; bits
  // 14-7; bits 6-0 and a marker, the layout readClock takes. For 0x1'2345'6789 with prefix 0011
  // the first byte is 0x39.
  out.u8(static_cast<std::uint8_t>((prefix << 4) | (((value >> 30) & 7) << 1) | 1));
  out.u8(static_cast<std::uint8_t>((value >> 22) & 0xFF));
  out.u8(static_cast<std::uint8_t>((((value >> 15) & 0x7F) << 1) | 1));
  out.u8(static_cast<std::uint8_t>((value >> 7) & 0xFF));
  out.u8(static_cast<std::uint8_t>(((value & 0x7F) << 1) | 1));
}

void putPackHeader(ByteWriter& out, std::uint64_t scr, std::uint32_t muxRate) {
  out.u32be(0x00000100u | kPackStartCode);
  // A pack's clock uses the same five-byte layout, with prefix 0010.
  putTimeStamp(out, 0b0010, scr);
  // Marker, 22-bit rate and marker in three bytes, with the rate masked to 22 bits; 3'528 gives
  // 0x801B91, written 80 1B 91.
  const std::uint32_t field = (1u << 23) | ((muxRate & 0x3FFFFFu) << 1) | 1u;
  out.u8(static_cast<std::uint8_t>(field >> 16));
  out.u16be(static_cast<std::uint16_t>(field));
}

void putPacketStart(ByteWriter& out, std::uint8_t streamId, std::uint16_t length) {
  out.u32be(0x00000100u | streamId);
  out.u16be(length);
}

void putPaddingPacket(ByteWriter& out, std::uint16_t length) {
  putPacketStart(out, kPaddingStream, length);
  // A zero length writes only the start code and length field.
  if (length == 0) return;
  // 0x0F is the header byte readPacket takes as a header without stamps; the rest is 0xFF filler.
  out.u8(0x0F);
  out.fill(length - 1u, 0xFF);
}

}  // namespace yat::mpeg
