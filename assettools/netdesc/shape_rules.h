// Output shape of each layer kind from its keys and its inputs' shapes, with
// the consistency rules between inputs (alike maps for a sum, alike extents
// for a join, a divisible value count for a reshape).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "netdesc/description.h"

namespace yat::netdesc {

// Bounds that keep every later product (value counts, kernel sizes) far
// inside 64 bits; real networks are many orders of magnitude below them.
inline constexpr std::int64_t kMaxExtent = std::int64_t{1} << 24;
inline constexpr std::int64_t kMaxValueCount = std::int64_t{1} << 40;

// Every extent from 1 to kMaxExtent and at most kMaxValueCount values.
bool withinBounds(const Shape& shape);

// `inputs[i]` is the shape named by `layer.inputs[i]`.
Expected<Shape> outputShape(std::string_view fileName, const Layer& layer, std::span<const Shape> inputs);

}  // namespace yat::netdesc
