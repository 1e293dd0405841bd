#include "irxml/constant_pool.h"

#include <bit>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace yat::irxml {

namespace {
std::size_t hashOf(std::span<const std::uint8_t> bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
}  // namespace

const ByteRange* ConstantPool::find(std::span<const std::uint8_t> bytes, std::size_t hash) const {
  const auto [first, last] = ranges_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const ByteRange& r = it->second;
    if (r.size == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), blob_.begin() + static_cast<std::ptrdiff_t>(r.offset))) {
      return &r;
    }
  }
  return nullptr;
}

const ByteRange* ConstantPool::find(std::span<const std::uint8_t> bytes) const { return find(bytes, hashOf(bytes)); }

ByteRange ConstantPool::place(std::span<const std::uint8_t> bytes) {
  const std::size_t hash = hashOf(bytes);
  if (const ByteRange* r = find(bytes, hash)) return *r;
  const ByteRange range{blob_.size(), bytes.size()};
  blob_.insert(blob_.end(), bytes.begin(), bytes.end());
  ranges_.emplace(hash, range);
  ++rangeCount_;
  return range;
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
  for (std::int64_t v : values) appendLittleEndian(out, static_cast<std::uint64_t>(v));
  return out;
}

std::vector<std::uint8_t> bytesOfF32(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  for (float v : values) appendLittleEndian(out, std::bit_cast<std::uint32_t>(v));
  return out;
}

std::vector<std::uint8_t> bytesOfF16(std::span<const std::uint16_t> bits) {
  std::vector<std::uint8_t> out;
  out.reserve(bits.size() * 2);
  for (std::uint16_t b : bits) appendLittleEndian(out, b);
  return out;
}

}  // namespace yat::irxml
