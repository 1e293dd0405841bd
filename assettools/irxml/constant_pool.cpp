#include "irxml/constant_pool.h"

#include <bit>
#include <cstring>

namespace yat::irxml {

ByteRange ConstantPool::place(std::span<const std::uint8_t> bytes) {
  std::string key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto [it, inserted] = ranges_.try_emplace(std::move(key), blob_.size());
  if (inserted) blob_.insert(blob_.end(), bytes.begin(), bytes.end());
  return {it->second, bytes.size()};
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
