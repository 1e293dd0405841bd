// Test helper: building streams byte by byte, through the writer the muxer uses.
#pragma once

#include <cstdint>
#include <initializer_list>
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

}  // namespace yat::mpeg::testing
