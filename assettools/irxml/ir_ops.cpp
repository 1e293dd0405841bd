#include "irxml/ir_ops.h"

#include <array>

namespace yat::irxml {
namespace {

constexpr std::array<OpKind, 23> kOps{{
    {"Parameter", "opset1", 0, 1},
    {"Const", "opset1", 0, 1},
    {"Convert", "opset1", 1, 1},
    {"Convolution", "opset1", 2, 1},
    {"GroupConvolution", "opset1", 2, 1},
    {"Add", "opset1", 2, 1},
    {"Clamp", "opset1", 1, 1},
    {"ReLU", "opset1", 1, 1},
    {"Interpolate", "opset11", 2, 1},
    {"Pad", "opset12", 4, 1},
    {"ShapeOf", "opset3", 1, 1},
    {"Gather", "opset8", 3, 1},
    {"Divide", "opset1", 2, 1},
    {"Multiply", "opset1", 2, 1},
    {"Subtract", "opset1", 2, 1},
    {"Unsqueeze", "opset1", 2, 1},
    {"Concat", "opset1", -1, 1},
    {"Reshape", "opset1", 2, 1},
    {"StridedSlice", "opset1", 4, 1},
    {"Transpose", "opset1", 2, 1},
    {"Split", "opset1", 2, 2},
    {"Squeeze", "opset1", 2, 1},
    {"Result", "opset1", 1, 0},
}};

}  // namespace

std::span<const OpKind> knownOps() { return kOps; }

std::optional<OpKind> findOp(std::string_view type, std::string_view version) {
  for (const OpKind& op : kOps) {
    if (op.type == type && op.version == version) return op;
  }
  return std::nullopt;
}

}  // namespace yat::irxml
