// A bounds-checked reader over a byte buffer. Every read either yields a value
// and advances, or yields an Error naming the file, the offset and what was
// expected there; it never reads outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace yat {

class ByteCursor {
 public:
  ByteCursor(std::string_view file, std::span<const std::uint8_t> data, std::size_t offset = 0)
      : file_(file), data_(data), offset_(offset <= data.size() ? offset : data.size()) {}

  std::string_view file() const { return file_; }
  std::span<const std::uint8_t> data() const { return data_; }
  std::size_t offset() const { return offset_; }
  std::size_t size() const { return data_.size(); }
  std::size_t remaining() const { return data_.size() - offset_; }
  bool atEnd() const { return offset_ == data_.size(); }

  // An error at the current offset (or at `offset`), in the common form.
  Error fail(std::string_view expected) const { return errorAtOffset(file_, offset_, expected); }
  Error failAt(std::uint64_t offset, std::string_view expected) const {
    return errorAtOffset(file_, offset, expected);
  }

  Expected<std::uint8_t> u8(std::string_view what);
  Expected<std::uint16_t> u16le(std::string_view what);
  Expected<std::uint32_t> u32le(std::string_view what);
  Expected<std::uint64_t> u64le(std::string_view what);
  Expected<std::uint16_t> u16be(std::string_view what);
  Expected<std::uint32_t> u32be(std::string_view what);
  Expected<float> f32le(std::string_view what);

  // The same reads at an absolute offset, leaving the cursor where it is:
  // for tables whose fields are addressed rather than read in order.
  Expected<std::uint8_t> u8At(std::uint64_t offset, std::string_view what) const;
  Expected<std::uint16_t> u16leAt(std::uint64_t offset, std::string_view what) const;
  Expected<std::uint32_t> u32leAt(std::uint64_t offset, std::string_view what) const;
  Expected<std::uint64_t> u64leAt(std::uint64_t offset, std::string_view what) const;
  Expected<std::uint16_t> u16beAt(std::uint64_t offset, std::string_view what) const;
  Expected<std::uint32_t> u32beAt(std::uint64_t offset, std::string_view what) const;
  Expected<float> f32leAt(std::uint64_t offset, std::string_view what) const;
  Expected<std::span<const std::uint8_t>> bytesAt(std::uint64_t offset, std::size_t count,
                                                  std::string_view what) const;

  // `count` bytes as a view into the buffer.
  Expected<std::span<const std::uint8_t>> bytes(std::size_t count, std::string_view what);
  Status skip(std::size_t count, std::string_view what);
  // Moves to an absolute offset; the end of the buffer is a valid position.
  Status seek(std::uint64_t offset, std::string_view what);
  // Fails unless at least `count` bytes remain.
  Status need(std::size_t count, std::string_view what) const;

 private:
  std::string file_;
  std::span<const std::uint8_t> data_;
  std::size_t offset_;
};

}  // namespace yat
