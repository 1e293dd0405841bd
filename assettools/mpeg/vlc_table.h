// Variable-length codes of the video stream, decoded by table lookup on a
// peeked window of bits instead of bit by bit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "mpeg/bit_reader.h"

namespace yat::mpeg {

// A code as its bit string and the value it stands for. A trailing 's' stands
// for a sign bit that belongs to the code: both its values give `value`.
struct VlcCode {
  const char* bits;
  int value;
};

class VlcTable {
 public:
  // The codes must form a prefix code of at most 24 bits (with the sign).
  explicit VlcTable(std::span<const VlcCode> codes);

  // Reads one code. A bit string that starts no code, or a code cut off by
  // the end of the data, is an error: `expected` says what was to be there.
  [[gnu::always_inline]] Expected<int> read(BitReader& bits, std::string_view expected) const {
    const std::uint32_t window = bits.peekPadded(maxLength_);
    Entry entry = primary_[window >> (maxLength_ - primaryBits_)];
    if (entry.subtable) [[unlikely]] {
      entry = secondary_[static_cast<std::size_t>(entry.value) + (window & secondaryMask_)];
    }
    if (entry.length == 0 || entry.length > bits.bitsLeft()) [[unlikely]] {
      return fail(bits, entry.length, expected);
    }
    bits.advance(entry.length);
    return entry.value;
  }

  unsigned maxLength() const { return maxLength_; }

 private:
  struct Entry {
    int value = 0;           // or the first index in secondary_
    std::uint8_t length = 0;  // 0: no code starts with these bits
    bool subtable = false;
  };

  [[gnu::cold, gnu::noinline]] Error fail(const BitReader& bits, unsigned length, std::string_view expected) const;

  std::vector<Entry> primary_;
  std::vector<Entry> secondary_;
  unsigned maxLength_ = 0;
  unsigned primaryBits_ = 0;
  std::uint32_t secondaryMask_ = 0;
};

}  // namespace yat::mpeg
