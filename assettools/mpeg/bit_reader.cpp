#include "mpeg/bit_reader.h"

namespace yat::mpeg {

Expected<std::uint32_t> BitReader::peek(unsigned count, std::string_view what) const {
  if (count > 32 || count > bitsLeft()) {
    return fail(std::string(what) + " (" + std::to_string(count) + " bits, " +
                std::to_string(bitsLeft()) + " left)");
  }
  return count == 0 ? 0u : peekPadded(count);
}

Expected<std::uint32_t> BitReader::bits(unsigned count, std::string_view what) {
  auto value = peek(count, what);
  if (value) bit_ += count;
  return value;
}

Status BitReader::marker(std::string_view what) {
  const std::uint64_t at = fileOffset();
  YAT_ASSIGN(bit, bits(1, what));
  if (bit != 1) return errorAtOffset(file_, at, std::string(what) + " set to 1");
  return {};
}

Status BitReader::skip(std::size_t count, std::string_view what) {
  if (count > bitsLeft()) return fail(std::string(what));
  bit_ += count;
  return {};
}

}  // namespace yat::mpeg
