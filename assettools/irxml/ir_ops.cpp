/*
 * A fixed table of the operations a network may hold, and a lookup in it by type and version. The
 * table lives for the whole program, so the span and the string views in the returned entries stay
 * valid. findOp compares both fields, so a listed type with an unlisted version is not found.
 */
#include "irxml/ir_ops.h"

#include <array>

namespace yat::irxml {
namespace {

// The count 23 must match the entries: more fail to compile, and fewer leave empty entries at the
// end.
constexpr std::array<OpKind, 23> kOps{{
    {"Parameter", "opset1", 0, 1, "shape element_type"},
    {"Const", "opset1", 0, 1, "element_type shape offset size"},
    {"Convert", "opset1", 1, 1, "destination_type"},
    {"Convolution", "opset1", 2, 1, "strides dilations pads_begin pads_end auto_pad"},
    {"GroupConvolution", "opset1", 2, 1, "strides dilations pads_begin pads_end auto_pad"},
    {"Add", "opset1", 2, 1, "auto_broadcast"},
    {"Clamp", "opset1", 1, 1, "min max"},
    {"ReLU", "opset1", 1, 1, ""},
    {"Interpolate", "opset11", 2, 1,
     "mode shape_calculation_mode coordinate_transformation_mode nearest_mode antialias pads_begin pads_end "
     "cube_coeff"},
    {"Pad", "opset12", 4, 1, "pad_mode"},
    {"ShapeOf", "opset3", 1, 1, "output_type"},
    {"Gather", "opset8", 3, 1, "batch_dims"},
    {"Divide", "opset1", 2, 1, "auto_broadcast m_pythondiv"},
    {"Multiply", "opset1", 2, 1, "auto_broadcast"},
    {"Subtract", "opset1", 2, 1, "auto_broadcast"},
    {"Unsqueeze", "opset1", 2, 1, ""},
    {"Concat", "opset1", -1, 1, "axis"},
    {"Reshape", "opset1", 2, 1, "special_zero"},
    {"StridedSlice", "opset1", 4, 1, "begin_mask end_mask new_axis_mask shrink_axis_mask ellipsis_mask"},
    {"Transpose", "opset1", 2, 1, ""},
    {"Split", "opset1", 2, 2, "num_splits"},
    {"Squeeze", "opset1", 2, 1, ""},
    {"Result", "opset1", 1, 0, ""},
}};

}  // namespace

std::span<const OpKind> knownOps() { return kOps; }

// A linear scan over the table; the first match is returned by value.
std::optional<OpKind> findOp(std::string_view type, std::string_view version) {
  for (const OpKind& op : kOps) {
    if (op.type == type && op.version == version) return op;
  }
  return std::nullopt;
}

}  // namespace yat::irxml
