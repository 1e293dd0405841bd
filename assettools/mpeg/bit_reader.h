// A bounds-checked, most-significant-bit-first reader for the header fields
// and codes of the video and audio streams. A read past the end yields an
// error naming the file offset of the byte where the field was expected.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace yat::mpeg {

// Maps an offset in an elementary stream to the file offset of that byte: the
// stream's bytes lie in the payloads of many packets.
using OffsetMap = std::function<std::uint64_t(std::uint64_t)>;

class BitReader {
 public:
  // `baseOffset` is the file offset of data[0], used in error messages only.
  BitReader(std::string_view file, std::span<const std::uint8_t> data, std::uint64_t baseOffset = 0)
      : file_(file), data_(data), base_(baseOffset) {}
  // `data` starts at `streamOffset` of an elementary stream whose bytes lie in
  // the file as `toFile` says, so an error inside a later packet's payload
  // names the right file offset. `toFile` must outlive the reader.
  BitReader(std::string_view file, std::span<const std::uint8_t> data, const OffsetMap& toFile,
            std::uint64_t streamOffset)
      : file_(file), data_(data), base_(streamOffset), toFile_(&toFile) {}

  // Reads `count` bits (0 to 32); `what` names them if they are not there.
  Expected<std::uint32_t> bits(unsigned count, std::string_view what) {
    if (count > 32 || count > bitsLeft()) [[unlikely]] return tooFew(count, what);
    const std::uint32_t value = count == 0 ? 0u : peekPadded(count);
    bit_ += count;
    return value;
  }
  // Reads a bit that must be 1 (the marker bits of the headers).
  Status marker(std::string_view what);
  Expected<std::uint32_t> peek(unsigned count, std::string_view what) const {
    if (count > 32 || count > bitsLeft()) [[unlikely]] return tooFew(count, what);
    return count == 0 ? 0u : peekPadded(count);
  }
  Status skip(std::size_t count, std::string_view what) {
    if (count > bitsLeft()) [[unlikely]] return fail(what);
    bit_ += count;
    return {};
  }

  // The next `count` bits (1 to 32) with zero bits standing in past the end:
  // for looking codes up in a table, whose length is checked before the code
  // is taken with advance().
  std::uint32_t peekPadded(unsigned count) const {
    return static_cast<std::uint32_t>(window() >> (64 - count));
  }
  // Moves on by `count` bits; the caller has checked count <= bitsLeft().
  void advance(unsigned count) { bit_ += count; }

  std::size_t bitPosition() const { return bit_; }
  std::size_t bitsLeft() const { return data_.size() * 8 - bit_; }
  std::uint64_t fileOffset() const { return fileOffsetAt(bit_); }
  Error fail(std::string_view expected) const { return errorAtOffset(file_, fileOffset(), expected); }
  // An error at another bit position of the data (a code found invalid after
  // looking ahead, a field read earlier).
  Error failAt(std::size_t bitPosition, std::string_view expected) const {
    return errorAtOffset(file_, fileOffsetAt(bitPosition), expected);
  }

 private:
  [[gnu::cold, gnu::noinline]] Error tooFew(unsigned count, std::string_view what) const;

  std::uint64_t fileOffsetAt(std::size_t bit) const {
    if (bit > data_.size() * 8) bit = data_.size() * 8;
    return toFile_ ? (*toFile_)(base_ + bit / 8) : base_ + bit / 8;
  }

  // 57 or more bits from the current position in the top bits, zero past the end.
  std::uint64_t window() const {
    const std::size_t byte = bit_ / 8;
    std::uint64_t value = 0;
    if (byte + 8 <= data_.size()) {
      std::memcpy(&value, data_.data() + byte, 8);
      if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    } else {
      for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | (byte + i < data_.size() ? data_[byte + i] : 0u);
    }
    return value << (bit_ % 8);
  }

  std::string file_;
  std::span<const std::uint8_t> data_;
  std::uint64_t base_;  // file offset of data[0], or its stream offset with toFile_
  const OffsetMap* toFile_ = nullptr;
  std::size_t bit_ = 0;
};

}  // namespace yat::mpeg
