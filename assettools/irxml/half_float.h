// 16-bit floats: rounding from 32 and 64 bits to nearest, ties to even, with
// subnormal results kept, and the distance between two values in units in
// the last place.
#pragma once

#include <cstdint>

#include <Imath/half.h>

namespace yat::irxml {

// Inline: the fold rounds millions of values one by one.
inline std::uint16_t floatToHalfBits(float value) { return Imath::half(value).bits(); }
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
