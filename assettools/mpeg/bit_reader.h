// A bounds-checked, most-significant-bit-first reader for the header fields of
// the video and audio streams. A read past the end yields an error naming the
// file offset of the byte where the field was expected.
#pragma once

#include <cstddef>
#include <cstdint>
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

  Expected<std::uint32_t> bits(unsigned count, std::string_view what);
  // Reads a bit that must be 1 (the marker bits of the headers).
  Status marker(std::string_view what);
  Expected<std::uint32_t> peek(unsigned count, std::string_view what) const;
  Status skip(std::size_t count, std::string_view what);

  std::size_t bitPosition() const { return bit_; }
  std::size_t bitsLeft() const { return data_.size() * 8 - bit_; }
  std::uint64_t fileOffset() const { return toFile_ ? (*toFile_)(base_ + bit_ / 8) : base_ + bit_ / 8; }
  Error fail(std::string_view expected) const { return errorAtOffset(file_, fileOffset(), expected); }

 private:
  std::string file_;
  std::span<const std::uint8_t> data_;
  std::uint64_t base_;  // file offset of data[0], or its stream offset with toFile_
  const OffsetMap* toFile_ = nullptr;
  std::size_t bit_ = 0;
};

}  // namespace yat::mpeg
