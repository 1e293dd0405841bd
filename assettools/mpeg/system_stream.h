// Reader of the system layer of a multiplexed stream: pack headers, system
// headers and the packets of each elementary stream, down to their time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_writer.h"
#include "core/error.h"

namespace yat::mpeg {

inline constexpr std::uint8_t kPackStartCode = 0xBA;
inline constexpr std::uint8_t kSystemHeaderStartCode = 0xBB;
inline constexpr std::uint8_t kEndStartCode = 0xB9;
inline constexpr std::uint8_t kPaddingStream = 0xBE;
inline constexpr std::uint8_t kPrivateStream2 = 0xBF;

struct PackHeader {
  std::uint64_t offset = 0;
  std::uint64_t scr = 0;
  std::uint32_t muxRate = 0;
};

struct SystemHeaderStream {
  std::uint8_t streamId = 0;
  bool bufferBoundScale = false;
  std::uint16_t bufferSizeBound = 0;
};

struct SystemHeader {
  std::uint64_t offset = 0;
  std::uint16_t headerLength = 0;
  std::uint32_t rateBound = 0;
  unsigned audioBound = 0;
  bool fixedFlag = false;
  bool cspsFlag = false;
  bool audioLockFlag = false;
  bool videoLockFlag = false;
  unsigned videoBound = 0;
  std::uint8_t reservedByte = 0;
  std::vector<SystemHeaderStream> streams;
  std::vector<std::uint8_t> bytes;  // the whole header, start code included
};

struct Packet {
  std::uint64_t offset = 0;  // of the start code
  std::uint8_t streamId = 0;
  std::uint16_t length = 0;  // the packet length field
  std::size_t pack = 0;      // index of the pack that holds the packet
  std::size_t stuffingBytes = 0;
  bool hasStdBuffer = false;
  bool stdBufferScale = false;
  std::uint16_t stdBufferSize = 0;
  std::optional<std::uint64_t> pts;
  std::optional<std::uint64_t> dts;
  std::uint64_t payloadOffset = 0;
  std::size_t payloadSize = 0;
};

struct SystemStream {
  std::uint64_t size = 0;
  std::vector<PackHeader> packs;
  std::vector<SystemHeader> systemHeaders;
  std::vector<Packet> packets;
  std::optional<std::uint64_t> endCodeOffset;
};

// Parses the whole buffer; every byte must belong to a pack header, a system
// header, a packet or the end code, and the stream must open with a pack.
Expected<SystemStream> parseSystemStream(std::string_view file, std::span<const std::uint8_t> data);

// The payload bytes of one stream in order, with a map back to file offsets.
struct ElementaryStream {
  struct Run {
    std::uint64_t streamOffset;
    std::uint64_t fileOffset;
    std::size_t size;
  };
  std::vector<std::uint8_t> bytes;
  std::vector<Run> runs;
  // File offset of a byte of the stream (or of the stream's end).
  std::uint64_t fileOffsetOf(std::uint64_t streamOffset) const;
};

ElementaryStream gatherStream(const SystemStream& stream, std::span<const std::uint8_t> data,
                              std::uint8_t streamId);

// Writers of the same items.
// The five bytes of a time stamp with its four-bit prefix, as packets carry it.
void putTimeStamp(ByteWriter& out, unsigned prefix, std::uint64_t value);
// A 12-byte pack header.
void putPackHeader(ByteWriter& out, std::uint64_t scr, std::uint32_t muxRate);
// A packet's start code and length field.
void putPacketStart(ByteWriter& out, std::uint8_t streamId, std::uint16_t length);
// A whole padding packet: the byte 0x0F and 0xFF bytes.
void putPaddingPacket(ByteWriter& out, std::uint16_t length);

}  // namespace yat::mpeg
