// Test helper: building streams byte by byte, through the writer the muxer uses.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/byte_writer.h"

namespace yat::mpeg::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(ByteWriter& out, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) out.u8(byte);
}

// For builders that keep a plain buffer: the writer takes the buffer over
// for the append and hands it back, without a copy.
inline void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  ByteWriter writer;
  writer.buffer().swap(out);
  append(writer, bytes);
  out = writer.take();
}

// Packs a string of '0' and '1' into bytes, zero-filled to a byte boundary:
// bit strings written as the syntax tables give them.
inline Bytes packBits(std::string_view bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

}  // namespace yat::mpeg::testing
