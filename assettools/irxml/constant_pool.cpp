/*
 * Keeps the constants blob as a list of placed pieces with their ranges: place appends only
 * strings not already held, and find looks one up without placing it. A lookup narrows by length
 * first, then by hash, then compares the bytes themselves. A length's first piece stays unhashed
 * until another string of that length arrives. The helpers at the end produce the little-endian
 * byte strings that callers place.
 */
#include "irxml/constant_pool.h"

#include <bit>
#include <algorithm>
#include <cstring>

namespace yat::irxml {

namespace {
// Eight bytes at a time in four independent lanes, so that the multiplies
// overlap rather than wait on each other: the pool hashes megabytes of
// kernels. Equal hashes are only candidates; find compares the bytes
// themselves.
std::size_t hashOf(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const auto mix = [](std::uint64_t h, std::uint64_t word) { return (std::rotl(h, 23) ^ word) * kMultiplier; };
  // Each 32-byte round feeds the four lanes; the lanes are then folded into one value, and the
  // rest goes in eight bytes, then one byte, at a time. For example, 100 bytes take three rounds,
  // no 8-byte step and four single bytes.
  std::uint64_t a = bytes.size() * kMultiplier, b = 1, c = 2, d = 3;
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    std::uint64_t words[4];
    // memcpy reads the words at whatever alignment the span happens to have.
    std::memcpy(words, bytes.data() + i, sizeof words);
    a = mix(a, words[0]);
    b = mix(b, words[1]);
    c = mix(c, words[2]);
    d = mix(d, words[3]);
  }
  std::uint64_t h = mix(mix(mix(a, b), c), d);
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = mix(h, word);
  }
  for (; i < bytes.size(); ++i) h = mix(h, bytes[i]);
  return static_cast<std::size_t>(h ^ (h >> 29));
}
}  // namespace

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // memcmp is not called on empty spans, whose data pointers may be null.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

const ByteRange* ConstantPool::find(std::span<const std::uint8_t> bytes, std::size_t hash) const {
  const auto [first, last] = byHash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const std::span<const std::uint8_t> piece = pieces_[it->second];
    // The returned pointer points into ranges_, so it is only good until the next append grows
    // that vector.
    if (sameBytes(bytes, piece)) return &ranges_[it->second];
  }
  return nullptr;
}

void ConstantPool::hashWaiting(std::unordered_map<std::size_t, std::optional<std::size_t>>::iterator length) const {
  // Once the length's first piece has been hashed nothing waits any more, so that piece is hashed
  // here at most once.
  if (!length->second) return;
  byHash_.emplace(hashOf(pieces_[*length->second]), *length->second);
  length->second.reset();
}

const ByteRange* ConstantPool::find(std::span<const std::uint8_t> bytes) const {
  const auto length = lengths_.find(bytes.size());
  if (length == lengths_.end()) return nullptr;
  hashWaiting(length);
  return find(bytes, hashOf(bytes));
}

ByteRange ConstantPool::append(std::span<const std::uint8_t> bytes) {
  // When copies_ grows, the inner vectors are moved and keep their buffers in place, so earlier
  // views stay valid.
  if (holding_ == Holding::Copies) {
    copies_.emplace_back(bytes.begin(), bytes.end());
    bytes = copies_.back();
  }
  const ByteRange range{size_, bytes.size()};
  pieces_.push_back(bytes);
  ranges_.push_back(range);
  size_ += bytes.size();
  return range;
}

ByteRange ConstantPool::place(std::span<const std::uint8_t> bytes) {
  const auto length = lengths_.find(bytes.size());
  if (length == lengths_.end()) {
    // The first piece of a length can equal nothing held, so it is appended unhashed and recorded
    // as waiting.
    lengths_.emplace(bytes.size(), pieces_.size());
    return append(bytes);
  }
  hashWaiting(length);
  const std::size_t hash = hashOf(bytes);
  if (const ByteRange* r = find(bytes, hash)) return *r;
  // The hash is registered under pieces_.size() before append runs, and that is the index the new
  // piece gets.
  byHash_.emplace(hash, pieces_.size());
  return append(bytes);
}

std::vector<std::uint8_t> ConstantPool::blob() const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size_));
  for (const auto& piece : pieces_) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

namespace {
template <typename Unsigned>
void appendLittleEndian(std::vector<std::uint8_t>& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}
}  // namespace

std::vector<std::uint8_t> bytesOfI64(std::span<const std::int64_t> values) {
  std::vector<std::uint8_t> out;
  // Converting to unsigned makes the shifts well defined and gives negative values their
  // two's-complement bytes.
  for (std::int64_t v : values) appendLittleEndian(out, static_cast<std::uint64_t>(v));
  return out;
}

std::vector<std::uint8_t> bytesOfF32(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  for (float v : values) appendLittleEndian(out, std::bit_cast<std::uint32_t>(v));
  return out;
}

std::vector<std::uint8_t> bytesOfF16(std::span<const std::uint16_t> bits) {
  // Millions of values: written in place rather than appended byte by byte.
  std::vector<std::uint8_t> out(bits.size() * 2);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(bits[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(bits[i] >> 8);
  }
  return out;
}

}  // namespace yat::irxml
