/*
 * Builds a two-level lookup table from bit-string codes, so that read in the header decodes one
 * code from a window of maxLength_ peeked bits. Codes are first expanded, with a trailing sign bit
 * giving two patterns. Every primary slot whose leading bits start with a code then gets that
 * code's value and length. Codes longer than the primary index share a per-slot block in
 * secondary_, indexed by the window's low bits. Entries that no code reaches keep length 0, which
 * read turns into an error through fail.
 */
#include "mpeg/vlc_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace yat::mpeg {
namespace {

// Codes up to this length are found with one lookup; longer ones (the rare
// transform coefficients) with a second.
constexpr unsigned kPrimaryBits = 10;

struct Expanded {
  std::uint32_t bits;
  unsigned length;
  int value;
};

std::vector<Expanded> expand(std::span<const VlcCode> codes) {
  std::vector<Expanded> out;
  for (const VlcCode& code : codes) {
    const std::size_t length = std::strlen(code.bits);
    // A trailing 's' is a sign bit, so "01s" becomes the 3-bit patterns 010 and 011, both with the
    // code's value.
    const bool sign = length > 0 && code.bits[length - 1] == 's';
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < length - (sign ? 1 : 0); ++i) bits = (bits << 1) | (code.bits[i] == '1' ? 1u : 0u);
    if (sign) {
      out.push_back({bits << 1, static_cast<unsigned>(length), code.value});
      out.push_back({(bits << 1) | 1u, static_cast<unsigned>(length), code.value});
    } else {
      out.push_back({bits, static_cast<unsigned>(length), code.value});
    }
  }
  return out;
}

}  // namespace

VlcTable::VlcTable(std::span<const VlcCode> codes) {
  const auto expanded = expand(codes);
  for (const Expanded& code : expanded) maxLength_ = std::max(maxLength_, code.length);
  // With a 14-bit longest code, the primary index takes the top 10 window bits and the secondary
  // blocks the low 4, giving a mask of 15.
  primaryBits_ = std::min(maxLength_, kPrimaryBits);
  const unsigned secondaryBits = maxLength_ - primaryBits_;
  secondaryMask_ = (std::uint32_t{1} << secondaryBits) - 1;
  primary_.assign(std::size_t{1} << primaryBits_, Entry{});
  for (const Expanded& code : expanded) {
    const Entry entry{code.value, static_cast<std::uint8_t>(code.length), false};
    // Every window of maxLength_ bits that starts with the code.
    const std::uint32_t first = code.bits << (maxLength_ - code.length);
    const std::uint32_t count = std::uint32_t{1} << (maxLength_ - code.length);
    // The loop steps one primary slot at a time; for "1" that is 512 slots, the upper half of
    // 1024.
    for (std::uint32_t window = first; window < first + count; window += secondaryMask_ + 1) {
      Entry& slot = primary_[window >> secondaryBits];
      // A code that fits the primary index owns every slot it reaches.
      if (code.length <= primaryBits_) {
        slot = entry;
        continue;
      }
      // A long code's slot points to a block of secondaryMask_ + 1 entries, made by the first long
      // code with those leading bits and shared by the rest.
      if (!slot.subtable) {
        slot.subtable = true;
        slot.value = static_cast<int>(secondary_.size());
        secondary_.resize(secondary_.size() + secondaryMask_ + 1);
      }
      // For "000000000001" in a 14-bit window, count is 4 and entries 4 to 7 of slot 0's block are
      // filled; "0000000000001s" fills entries 2 and 3, and entries 0 and 1 stay empty.
      for (std::uint32_t low = 0; low < count && low <= secondaryMask_; ++low) {
        secondary_[static_cast<std::size_t>(slot.value) + ((window + low) & secondaryMask_)] = entry;
      }
    }
  }
}

Error VlcTable::fail(const BitReader& bits, unsigned length, std::string_view expected) const {
  // A code matched but is longer than the bits left, and the message names both counts, for
  // example "(3 bits, 2 left)".
  if (length != 0) {
    return bits.fail(std::string(expected) + " (" + std::to_string(length) + " bits, " +
                     std::to_string(bits.bitsLeft()) + " left)");
  }
  // Named where reading bit by bit would give up: behind the longest code.
  return bits.failAt(bits.bitPosition() + maxLength_, expected);
}

}  // namespace yat::mpeg
