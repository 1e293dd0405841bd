// The constants blob under construction: every new byte string is appended
// behind the last, with no alignment; a byte string placed before is not
// stored again, the caller gets the earlier range back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yat::irxml {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end() const { return offset + size; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class ConstantPool {
 public:
  // Room for `bytes` of constants, so that placing them never moves the blob.
  void reserve(std::size_t bytes) { blob_.reserve(bytes); }
  // The range holding `bytes`, placing them first if they are new.
  ByteRange place(std::span<const std::uint8_t> bytes);
  // The range already holding `bytes`, if any.
  const ByteRange* find(std::span<const std::uint8_t> bytes) const;
  const std::vector<std::uint8_t>& blob() const { return blob_; }
  std::vector<std::uint8_t> takeBlob() { return std::move(blob_); }
  std::size_t rangeCount() const { return rangeCount_; }

 private:
  const ByteRange* find(std::span<const std::uint8_t> bytes, std::size_t hash) const;

  // Ranges by the hash of their bytes; the bytes themselves stay in the blob.
  std::vector<std::uint8_t> blob_;
  std::unordered_multimap<std::size_t, ByteRange> ranges_;
  std::size_t rangeCount_ = 0;
};

// Little-endian byte strings of constant values.
std::vector<std::uint8_t> bytesOfI64(std::span<const std::int64_t> values);
std::vector<std::uint8_t> bytesOfF32(std::span<const float> values);
std::vector<std::uint8_t> bytesOfF16(std::span<const std::uint16_t> bits);

}  // namespace yat::irxml
