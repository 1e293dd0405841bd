// Appends integers and bytes to a buffer in a stated byte order: the one way
// the generators, the muxer and the test image builders lay out binary data.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace yat {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t reserve) { bytes_.reserve(reserve); }

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16le(std::uint16_t value) { putLe(value, 2); }
  void u32le(std::uint32_t value) { putLe(value, 4); }
  void u64le(std::uint64_t value) { putLe(value, 8); }
  void u16be(std::uint16_t value) { putBe(value, 2); }
  void u32be(std::uint32_t value) { putBe(value, 4); }
  void f32le(float value) { u32le(std::bit_cast<std::uint32_t>(value)); }
  void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void text(std::string_view data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void fill(std::size_t count, std::uint8_t value = 0) { bytes_.insert(bytes_.end(), count, value); }
  // Zero bytes up to the next multiple of `alignment`.
  void alignTo(std::size_t alignment) {
    if (alignment > 1 && bytes_.size() % alignment != 0) fill(alignment - bytes_.size() % alignment);
  }

  // Overwrites bytes written earlier, for fields known only later (lengths, offsets).
  void patchU16le(std::size_t at, std::uint16_t value) { patchLe(at, value, 2); }
  void patchU32le(std::size_t at, std::uint32_t value) { patchLe(at, value, 4); }
  void patchU16be(std::size_t at, std::uint16_t value) { patchBe(at, value, 2); }

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& view() const { return bytes_; }
  std::vector<std::uint8_t>& buffer() { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  void putLe(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void putBe(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void patchLe(std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void patchBe(std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
      bytes_.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
    }
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace yat
