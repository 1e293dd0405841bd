// Test helper: building streams byte by byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace yat::mpeg::testing {

using Bytes = std::vector<std::uint8_t>;

// Byte by byte: appending an initializer list to an empty vector trips a false
// overflow warning of g++ 12 at -O3.
inline void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) out.push_back(byte);
}

}  // namespace yat::mpeg::testing
