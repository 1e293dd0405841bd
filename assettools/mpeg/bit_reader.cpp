/*
 * Out-of-line error paths of BitReader: tooFew adds the count wanted and the bits left, and marker
 * reads a bit that must be 1, naming the offset before the read.
 */
#include "mpeg/bit_reader.h"

namespace yat::mpeg {

Error BitReader::tooFew(unsigned count, std::string_view what) const {
  return fail(std::string(what) + " (" + std::to_string(count) + " bits, " + std::to_string(bitsLeft()) + " left)");
}

Status BitReader::marker(std::string_view what) {
  const std::uint64_t at = fileOffset();
  YAT_ASSIGN(bit, bits(1, what));
  if (bit != 1) return errorAtOffset(file_, at, std::string(what) + " set to 1");
  return {};
}

}  // namespace yat::mpeg
