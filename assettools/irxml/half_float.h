// 16-bit floats: rounding from 32 and 64 bits to nearest, ties to even, with
// subnormal results kept, and the distance between two values in units in
// the last place.
#pragma once

#include <bit>
#include <cstdint>

namespace yat::irxml {

namespace detail {
// Zeros, subnormal results, infinities and NaN.
std::uint16_t floatToHalfBitsOutsideNormal(float value);
}  // namespace detail

// Inline, and a few integer steps for a normal result: the fold rounds
// millions of values one by one.
inline std::uint16_t floatToHalfBits(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  // From 2^-14, the smallest normal half, up to 2^16, beyond every finite
  // half (the top of the range rounds to the infinity by itself).
  if (magnitude < 0x38800000u || magnitude >= 0x47800000u) return detail::floatToHalfBitsOutsideNormal(value);
  // Rebias the exponent from 127 to 15 and round the 13 dropped mantissa
  // bits to nearest, ties to even; a carry moves into the exponent.
  const std::uint32_t odd = (magnitude >> 13) & 1u;
  const std::uint32_t rounded = (magnitude - ((127u - 15u) << 23) + 0xFFFu + odd) >> 13;
  return static_cast<std::uint16_t>((bits >> 16 & 0x8000u) | rounded);
}
// Rounds once, straight from 64 bits (no detour through 32 bits).
std::uint16_t doubleToHalfBits(double value);
float halfBitsToFloat(std::uint16_t bits);

inline bool isHalfFinite(std::uint16_t bits) { return (bits & 0x7C00) != 0x7C00; }
bool isHalfSubnormal(std::uint16_t bits);

// Steps between two finite values along the ordered 16-bit floats (+0 and -0
// count as one value apart from nothing: both are zero). Infinite or NaN
// operands give a distance of 0xFFFF unless the bits are equal.
std::uint32_t halfUlpDistance(std::uint16_t a, std::uint16_t b);

}  // namespace yat::irxml
