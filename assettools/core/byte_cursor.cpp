/*
 * Implements ByteCursor's reads. Every integer read goes through bytes(), which calls need()
 * before touching the buffer, so a short read returns an Error and leaves the offset where it was.
 * The typed readers share one template that builds the value byte by byte in either byte order.
 * The At variants run the same template on a throwaway cursor seeked to the absolute offset, so
 * the caller's cursor never moves. Floats are read as 32-bit little-endian integers and
 * reinterpreted bit for bit.
 */
#include "byte_cursor.h"

#include <bit>
#include <string>

namespace yat {
namespace {

// Shifts in one byte per step, most significant first. For little-endian the index runs from the
// last byte back, so bytes 01 02 read as u16le give 0x02 and then 0x0201. For big-endian it runs
// forward and gives 0x0102.
template <typename T, bool BigEndian>
Expected<T> readInt(ByteCursor& cursor, std::string_view what) {
  auto raw = cursor.bytes(sizeof(T), what);
  // The failure comes from need() inside bytes(), so the cursor has not advanced.
  if (!raw) return raw.takeError();
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t index = BigEndian ? i : sizeof(T) - 1 - i;
    value = static_cast<T>((value << 8) | static_cast<T>((*raw)[index]));
  }
  return value;
}

// A copy of the cursor over the same buffer does the seek and the read, which is why these reads
// can be const. An offset past the end fails in seek; an offset near the end fails in the read,
// with the count of bytes left.
template <typename T, bool BigEndian>
Expected<T> readIntAt(const ByteCursor& cursor, std::uint64_t offset, std::string_view what) {
  ByteCursor at(cursor.file(), cursor.data());
  if (Status moved = at.seek(offset, what); !moved) return moved.takeError();
  return readInt<T, BigEndian>(at, what);
}

}  // namespace

Status ByteCursor::need(std::size_t count, std::string_view what) const {
  // Compares against remaining() instead of adding count to the offset, so even a count of
  // SIZE_MAX fails cleanly, with a message like "expected the count (4 bytes, 1 left)".
  if (count > remaining()) {
    return fail(std::string(what) + " (" + std::to_string(count) + " bytes, " +
                std::to_string(remaining()) + " left)");
  }
  return {};
}

Expected<std::span<const std::uint8_t>> ByteCursor::bytes(std::size_t count, std::string_view what) {
  YAT_TRY(need(count, what));
  // The view points into the caller's buffer and is valid only as long as that buffer is.
  auto view = data_.subspan(offset_, count);
  offset_ += count;
  return view;
}

Status ByteCursor::skip(std::size_t count, std::string_view what) {
  YAT_TRY(need(count, what));
  offset_ += count;
  return {};
}

Status ByteCursor::seek(std::uint64_t offset, std::string_view what) {
  // The offset is checked as 64 bits before it is narrowed, so ~0 fails here rather than being
  // truncated to size_t. An offset equal to the size is allowed and leaves the cursor at its end.
  if (offset > data_.size()) {
    return failAt(offset, std::string(what) + " within the " + std::to_string(data_.size()) + "-byte file");
  }
  offset_ = static_cast<std::size_t>(offset);
  return {};
}

Expected<std::uint8_t> ByteCursor::u8(std::string_view what) { return readInt<std::uint8_t, false>(*this, what); }
Expected<std::uint16_t> ByteCursor::u16le(std::string_view what) { return readInt<std::uint16_t, false>(*this, what); }
Expected<std::uint32_t> ByteCursor::u32le(std::string_view what) { return readInt<std::uint32_t, false>(*this, what); }
Expected<std::uint64_t> ByteCursor::u64le(std::string_view what) { return readInt<std::uint64_t, false>(*this, what); }
Expected<std::uint16_t> ByteCursor::u16be(std::string_view what) { return readInt<std::uint16_t, true>(*this, what); }
Expected<std::uint32_t> ByteCursor::u32be(std::string_view what) { return readInt<std::uint32_t, true>(*this, what); }
// The four bytes are read as a little-endian integer and bit_cast to float, so 00 00 80 3F gives
// 1.0f.
Expected<float> ByteCursor::f32le(std::string_view what) {
  YAT_ASSIGN(bits, u32le(what));
  return std::bit_cast<float>(bits);
}

Expected<std::uint8_t> ByteCursor::u8At(std::uint64_t offset, std::string_view what) const {
  return readIntAt<std::uint8_t, false>(*this, offset, what);
}
Expected<std::uint16_t> ByteCursor::u16leAt(std::uint64_t offset, std::string_view what) const {
  return readIntAt<std::uint16_t, false>(*this, offset, what);
}
Expected<std::uint32_t> ByteCursor::u32leAt(std::uint64_t offset, std::string_view what) const {
  return readIntAt<std::uint32_t, false>(*this, offset, what);
}
Expected<std::uint64_t> ByteCursor::u64leAt(std::uint64_t offset, std::string_view what) const {
  return readIntAt<std::uint64_t, false>(*this, offset, what);
}
Expected<std::uint16_t> ByteCursor::u16beAt(std::uint64_t offset, std::string_view what) const {
  return readIntAt<std::uint16_t, true>(*this, offset, what);
}
Expected<std::uint32_t> ByteCursor::u32beAt(std::uint64_t offset, std::string_view what) const {
  return readIntAt<std::uint32_t, true>(*this, offset, what);
}
Expected<float> ByteCursor::f32leAt(std::uint64_t offset, std::string_view what) const {
  YAT_ASSIGN(bits, u32leAt(offset, what));
  return std::bit_cast<float>(bits);
}
Expected<std::span<const std::uint8_t>> ByteCursor::bytesAt(std::uint64_t offset, std::size_t count,
                                                            std::string_view what) const {
  // Same pattern as readIntAt, for raw bytes: the returned view still points into the shared
  // buffer.
  ByteCursor at(file_, data_);
  YAT_TRY(at.seek(offset, what));
  return at.bytes(count, what);
}

}  // namespace yat
