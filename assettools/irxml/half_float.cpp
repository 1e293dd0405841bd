#include "irxml/half_float.h"

#include <cmath>

#include <Imath/half.h>

namespace yat::irxml {

std::uint16_t detail::floatToHalfBitsOutsideNormal(float value) { return Imath::half(value).bits(); }

float halfBitsToFloat(std::uint16_t bits) {
  Imath::half h;
  h.setBits(bits);
  return static_cast<float>(h);
}

std::uint16_t doubleToHalfBits(double value) {
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  if (std::isnan(value)) return 0x7E00;
  const double magnitude = std::fabs(value);
  // 65520 lies halfway between the largest finite value 65504 and 65536;
  // ties go to the even neighbour, which is the infinity.
  if (magnitude >= 65520.0) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (magnitude == 0.0) return sign;
  int exponent = 0;
  std::frexp(magnitude, &exponent);  // magnitude = m * 2^exponent, m in [0.5, 1)
  const int leading = exponent - 1;
  // Below 2^-14 the spacing stays that of the subnormals, 2^-24.
  const int ulpExponent = (leading < -14 ? -14 : leading) - 10;
  const double steps = std::nearbyint(std::ldexp(magnitude, -ulpExponent));
  const double rounded = std::ldexp(steps, ulpExponent);  // exactly representable in 16 bits
  return static_cast<std::uint16_t>(sign | floatToHalfBits(static_cast<float>(rounded)));
}

bool isHalfSubnormal(std::uint16_t bits) { return (bits & 0x7C00) == 0 && (bits & 0x03FF) != 0; }

std::uint32_t halfUlpDistance(std::uint16_t a, std::uint16_t b) {
  if (a == b) return 0;
  if (!isHalfFinite(a) || !isHalfFinite(b)) return 0xFFFF;
  auto ordered = [](std::uint16_t bits) -> std::int32_t {
    const std::int32_t magnitude = bits & 0x7FFF;
    return (bits & 0x8000) ? -magnitude : magnitude;
  };
  const std::int32_t d = ordered(a) - ordered(b);
  return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

}  // namespace yat::irxml
