// The integer layers that work out the zero padding in front of a stride-2
// depthwise convolution from the shape of the map entering it, and the "Pad"
// that applies it. The converter builds the group from these tables, and the
// checker takes each constant's value from the same tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "irxml/graph_builder.h"

namespace yat::irxml {

// What each 64-bit constant of a group stands for.
enum class PadConstRole {
  GatherWidthIndex,    // 3: the width in (N, C, H, W)
  GatherHeightIndex,   // 2
  GatherAxis,          // 0
  DivideByMinusTwo,    // -2, divided with Python's rounding toward minus infinity
  MultiplyByMinusTwo,  // -2
  KernelMinusTwo,      // k - 2
  DivideByTwo,         // 2
  UnsqueezeAxis,       // 0, one value
  ZeroRows,            // 0, 0, 0, 0: the batch and channel pads
  RowsShape,           // -1, 2
  SliceBegin,          // -1
  SliceEnd,            // -9223372036854775807, one above the least 64-bit integer
  SliceStride,         // -1
  TransposeOrder,      // 1, 0
  FlatShape,           // -1
  SplitAxis,           // 0
};

std::vector<std::int64_t> padConstValues(PadConstRole role, std::int64_t kernelSize);
std::vector<std::int64_t> padConstShape(PadConstRole role);
std::string_view padConstRoleName(PadConstRole role);

// Division rounded toward minus infinity, as `m_pythondiv` asks.
std::int64_t floorDivide(std::int64_t a, std::int64_t b);

struct AxisPads {
  std::int64_t leading = 0;
  std::int64_t trailing = 0;
  friend bool operator==(const AxisPads&, const AxisPads&) = default;
};
// The pads the group computes for an extent n and a kernel of k taps:
// total 2 * ceil(n / 2) + k - 2 - n, the smaller half in front.
AxisPads groupPadding(std::int64_t extent, std::int64_t kernelSize);

class ConstantSource;

// Adds the group for `input` (a map 1 x C x H x W) in front of a depthwise
// convolution of `kernelSize` taps; returns the "Pad" output. `prefix` names
// the group's layers ("/model.7" gives "/model.7/Shape" ...); the constants'
// bytes come from `constants`.
Expected<TensorRef> addPaddingGroup(GraphBuilder& builder, ConstantSource& constants, const TensorRef& input,
                                    std::int64_t kernelSize, const std::string& prefix);

}  // namespace yat::irxml
