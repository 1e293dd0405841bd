// The constants blob under construction: every new byte string is appended
// behind the last, with no alignment; a byte string placed before is not
// stored again, the caller gets the earlier range back.
#pragma once

#include <cstdint>
#include <optional>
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
  // How the pool holds what is placed: copies of its own, or views of bytes
  // that the caller keeps alive and unchanged as long as the pool (the
  // constants of a ConstantSource), so that millions of values are copied
  // once, into the finished blob, or not at all.
  enum class Holding { Copies, Views };
  explicit ConstantPool(Holding holding = Holding::Copies) : holding_(holding) {}

  // The range holding `bytes`, placing them behind the last if they are new.
  ByteRange place(std::span<const std::uint8_t> bytes);
  // The range already holding `bytes`, if any.
  const ByteRange* find(std::span<const std::uint8_t> bytes) const;

  // The blob's length so far, and its contents as the byte strings placed.
  std::uint64_t size() const { return size_; }
  const std::vector<std::span<const std::uint8_t>>& pieces() const { return pieces_; }
  std::size_t rangeCount() const { return pieces_.size(); }
  // The blob in one buffer.
  std::vector<std::uint8_t> blob() const;

 private:
  const ByteRange* find(std::span<const std::uint8_t> bytes, std::size_t hash) const;
  // Hashes the piece of this length that waits unhashed, if any.
  void hashWaiting(std::unordered_map<std::size_t, std::optional<std::size_t>>::iterator length) const;
  ByteRange append(std::span<const std::uint8_t> bytes);

  Holding holding_;
  std::vector<std::vector<std::uint8_t>> copies_;  // Holding::Copies: what the pieces view
  std::vector<std::span<const std::uint8_t>> pieces_;
  std::vector<ByteRange> ranges_;                  // of each piece
  // Only a piece of the same length can equal a byte string, so the first
  // piece of each length waits unhashed until a second of that length comes:
  // megabytes of kernels of lengths of their own are never hashed.
  mutable std::unordered_multimap<std::size_t, std::size_t> byHash_;  // hash of the bytes -> piece
  mutable std::unordered_map<std::size_t, std::optional<std::size_t>> lengths_;  // -> the piece waiting, if any
  std::uint64_t size_ = 0;
};

// Whether two byte strings are equal, compared in words (the standard
// algorithms go byte by byte through span iterators).
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Little-endian byte strings of constant values.
std::vector<std::uint8_t> bytesOfI64(std::span<const std::int64_t> values);
std::vector<std::uint8_t> bytesOfF32(std::span<const float> values);
std::vector<std::uint8_t> bytesOfF16(std::span<const std::uint16_t> bits);

}  // namespace yat::irxml
