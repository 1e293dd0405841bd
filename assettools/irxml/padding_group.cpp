/*
 * Builds the integer layers that compute, from a map's run-time shape, the zero pads in front of a
 * stride-2 depthwise convolution, plus the "Pad" that applies them. It also holds the tables of
 * constant values, shapes and display names the group uses. addPaddingGroup drives a GroupWriter,
 * which names layers with per-base counters under the prefix, adds 64-bit constants whose bytes
 * come from a ConstantSource, and keeps the first byte error until the group is complete. axisPads
 * adds one axis's chain of layers. groupPadding does the same arithmetic on plain integers, so the
 * "Pad" output shape can be fixed at build time.
 */
#include "irxml/padding_group.h"

#include <limits>
#include <map>

#include "irxml/constant_bytes.h"

namespace yat::irxml {

// `kernelSize` is read only for KernelMinusTwo, so k = 3 gives {1} and k = 5 gives {3}. Each
// role's number of values matches the element count of its shape from padConstShape.
std::vector<std::int64_t> padConstValues(PadConstRole role, std::int64_t kernelSize) {
  switch (role) {
    case PadConstRole::GatherWidthIndex: return {3};
    case PadConstRole::GatherHeightIndex: return {2};
    case PadConstRole::GatherAxis: return {0};
    case PadConstRole::DivideByMinusTwo: return {-2};
    case PadConstRole::MultiplyByMinusTwo: return {-2};
    case PadConstRole::KernelMinusTwo: return {kernelSize - 2};
    case PadConstRole::DivideByTwo: return {2};
    case PadConstRole::UnsqueezeAxis: return {0};
    case PadConstRole::ZeroRows: return {0, 0, 0, 0};
    case PadConstRole::RowsShape: return {-1, 2};
    case PadConstRole::SliceBegin: return {-1};
    case PadConstRole::SliceEnd: return {std::numeric_limits<std::int64_t>::min() + 1};
    case PadConstRole::SliceStride: return {-1};
    case PadConstRole::TransposeOrder: return {1, 0};
    case PadConstRole::FlatShape: return {-1};
    case PadConstRole::SplitAxis: return {0};
  }
  // Reached only for a value outside the enumerators, which gets no values.
  return {};
}

std::vector<std::int64_t> padConstShape(PadConstRole role) {
  switch (role) {
    case PadConstRole::GatherWidthIndex:
    case PadConstRole::GatherHeightIndex:
    case PadConstRole::GatherAxis:
    case PadConstRole::DivideByMinusTwo:
    case PadConstRole::MultiplyByMinusTwo:
    case PadConstRole::KernelMinusTwo:
    case PadConstRole::DivideByTwo:
    case PadConstRole::SplitAxis:
      // An empty shape is a scalar holding one value, whereas UnsqueezeAxis, also a single value,
      // is a one-entry list.
      return {};
    case PadConstRole::UnsqueezeAxis:
    case PadConstRole::SliceBegin:
    case PadConstRole::SliceEnd:
    case PadConstRole::SliceStride:
    case PadConstRole::FlatShape:
      return {1};
    case PadConstRole::ZeroRows: return {4};
    case PadConstRole::RowsShape:
    case PadConstRole::TransposeOrder:
      return {2};
  }
  return {};
}

std::string_view padConstRoleName(PadConstRole role) {
  switch (role) {
    case PadConstRole::GatherWidthIndex: return "width index";
    case PadConstRole::GatherHeightIndex: return "height index";
    case PadConstRole::GatherAxis: return "gather axis";
    case PadConstRole::DivideByMinusTwo: return "divisor -2";
    case PadConstRole::MultiplyByMinusTwo: return "factor -2";
    case PadConstRole::KernelMinusTwo: return "addend k - 2";
    case PadConstRole::DivideByTwo: return "divisor 2";
    case PadConstRole::UnsqueezeAxis: return "unsqueeze axis";
    case PadConstRole::ZeroRows: return "zero pads";
    case PadConstRole::RowsShape: return "shape (-1, 2)";
    case PadConstRole::SliceBegin: return "slice begin";
    case PadConstRole::SliceEnd: return "slice end";
    case PadConstRole::SliceStride: return "slice stride";
    case PadConstRole::TransposeOrder: return "transpose order";
    case PadConstRole::FlatShape: return "shape (-1)";
    case PadConstRole::SplitAxis: return "split axis";
  }
  // A value outside the enumerators gets "?" rather than a role name.
  return "?";
}

// C++ integer division truncates toward zero, so the quotient is lowered by one when there is a
// remainder and the signs differ. For example, 5 / -2 truncates to -2, leaves remainder 1, and
// becomes -3. `b` must not be zero.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Follows the layers of axisPads step for step. For n = 80, k = 3: negHalf = -40, rounded = 80,
// total = 1, giving leading 0 and trailing 1. For n = 5, k = 5: negHalf = floor(-2.5) = -3,
// rounded = 6, total = 4, split 2 and 2.
AxisPads groupPadding(std::int64_t extent, std::int64_t kernelSize) {
  const std::int64_t negHalf = floorDivide(extent, -2);
  const std::int64_t rounded = negHalf * -2;
  const std::int64_t total = rounded + (kernelSize - 2) - extent;
  const std::int64_t leading = floorDivide(total, 2);
  return {leading, total - leading};
}

namespace {

// State of one group: the builder being added to, the constant source, the kernel size that goes
// into KernelMinusTwo, per-base name counters, and the first failure to fetch constant bytes.
class GroupWriter {
 public:
  GroupWriter(GraphBuilder& b, ConstantSource& constants, std::string prefix, std::int64_t k)
      : b_(b), constants_(constants), prefix_(std::move(prefix)), k_(k) {}

  // A unique layer name in the style of the exporter: "Div", "Div_1", ...
  std::string opName(const std::string& base) {
    const int n = counts_[base]++;
    return prefix_ + "/" + base + (n == 0 ? "" : "_" + std::to_string(n));
  }

  TensorRef constant(PadConstRole role) {
    // The same string serves as layer name and tensor name. Each call adds a new layer, so a value
    // used twice, like the unsqueeze axis, becomes two constants. Every constant is 64-bit and
    // carries "precise", which the network rules expect of such constants.
    const std::string name = opName("Constant") + "_output_0";
    return b_.constant(name, ElementType::I64, padConstShape(role),
                       bytesOf({ConstantRole::Kind::PadGroup, 0, role, k_}), {{"precise", "0", std::nullopt}}, name);
  }

  // The bytes of a constant; the first error is kept for the end of the group.
  std::span<const std::uint8_t> bytesOf(const ConstantRole& role) {
    auto bytes = constants_.constantBytes(role);
    if (bytes) return *bytes;
    // An empty message stands for no error yet, so later failures never overwrite the first. The
    // empty span lets building go on to the end of the group.
    if (error_.message.empty()) error_ = bytes.takeError();
    return {};
  }
  const Error& error() const { return error_; }

  TensorRef op(const std::string& base, const std::string& type, const std::string& version,
               std::vector<Attribute> data, const std::vector<TensorRef>& inputs, std::vector<std::int64_t> dims) {
    const std::string name = opName(base);
    // Each op has one 64-bit output whose tensor is named after the layer with "_output_0"; empty
    // `dims` make that output a scalar.
    const std::int64_t id = b_.add(name, type, version, std::move(data), {}, inputs,
                                   {{"I64", std::move(dims), name + "_output_0"}});
    return b_.output(id);
  }

  GraphBuilder& builder() { return b_; }
  const std::string& prefix() const { return prefix_; }

 private:
  GraphBuilder& b_;
  ConstantSource& constants_;
  Error error_;
  std::string prefix_;
  std::int64_t k_;
  std::map<std::string, int> counts_;
};

// Pads for one axis, each as a one-value vector: (leading, trailing).
std::pair<TensorRef, TensorRef> axisPads(GroupWriter& g, const TensorRef& shape, PadConstRole index) {
  const std::vector<Attribute> numpy{{"auto_broadcast", "numpy"}};
  // Both divisions carry `m_pythondiv`, so they round toward minus infinity, which is the rule
  // floorDivide and groupPadding reproduce.
  const std::vector<Attribute> pythonDivide{{"auto_broadcast", "numpy"}, {"m_pythondiv", "true"}};
  const TensorRef idx = g.constant(index);
  const TensorRef axis = g.constant(PadConstRole::GatherAxis);
  // Takes one entry of the shape (3 for width, 2 for height) as the scalar extent n.
  const TensorRef extent = g.op("Gather", "Gather", "opset8", {{"batch_dims", "0"}}, {shape, idx, axis}, {});
  const TensorRef minusTwo = g.constant(PadConstRole::DivideByMinusTwo);
  const TensorRef negHalf = g.op("Div", "Divide", "opset1", pythonDivide, {extent, minusTwo}, {});
  const TensorRef factor = g.constant(PadConstRole::MultiplyByMinusTwo);
  const TensorRef rounded = g.op("Mul", "Multiply", "opset1", numpy, {negHalf, factor}, {});
  const TensorRef addend = g.constant(PadConstRole::KernelMinusTwo);
  // The "Multiply" output is this "Add"'s first input, which is how the network rules recognise
  // this "Add" as an integer one.
  const TensorRef sum = g.op("Add", "Add", "opset1", numpy, {rounded, addend}, {});
  const TensorRef total = g.op("Sub", "Subtract", "opset1", numpy, {sum, extent}, {});
  const TensorRef two = g.constant(PadConstRole::DivideByTwo);
  const TensorRef leading = g.op("Div", "Divide", "opset1", pythonDivide, {total, two}, {});
  const TensorRef trailing = g.op("Sub", "Subtract", "opset1", numpy, {total, leading}, {});
  const TensorRef leadAxis = g.constant(PadConstRole::UnsqueezeAxis);
  // Each pad becomes a one-entry vector so that the four can be joined by the first "Concat" of
  // addPaddingGroup.
  const TensorRef lead = g.op("Unsqueeze", "Unsqueeze", "opset1", {}, {leading, leadAxis}, {1});
  const TensorRef trailAxis = g.constant(PadConstRole::UnsqueezeAxis);
  const TensorRef trail = g.op("Unsqueeze", "Unsqueeze", "opset1", {}, {trailing, trailAxis}, {1});
  return {lead, trail};
}

}  // namespace

Expected<TensorRef> addPaddingGroup(GraphBuilder& builder, ConstantSource& constants, const TensorRef& input,
                                    std::int64_t kernelSize, const std::string& prefix) {
  GroupWriter g(builder, constants, prefix, kernelSize);
  // ShapeOf gives the four run-time dims (N, C, H, W) as a 64-bit vector of four.
  const TensorRef shape = g.op("Shape", "ShapeOf", "opset3", {{"output_type", "i64"}}, {input}, {4});
  // Width goes before height; the reordering below relies on this order to place each pad on its
  // axis.
  const auto [widthLead, widthTrail] = axisPads(g, shape, PadConstRole::GatherWidthIndex);
  const auto [heightLead, heightTrail] = axisPads(g, shape, PadConstRole::GatherHeightIndex);
  const TensorRef spatial =
      g.op("Concat", "Concat", "opset1", {{"axis", "0"}}, {widthLead, widthTrail, heightLead, heightTrail}, {4});
  const TensorRef zeros = g.constant(PadConstRole::ZeroRows);
  const TensorRef all = g.op("Concat", "Concat", "opset1", {{"axis", "0"}}, {spatial, zeros}, {8});
  const TensorRef rowsShape = g.constant(PadConstRole::RowsShape);
  // Trace: [wL, wT, hL, hT, 0, 0, 0, 0] becomes the rows [[wL, wT], [hL, hT], [0, 0], [0, 0]]. The
  // slice from -1 with stride -1 turns them into [[0, 0], [0, 0], [hL, hT], [wL, wT]], and the
  // transpose gives [[0, 0, hL, wL], [0, 0, hT, wT]]. Flattening and splitting in two then yield
  // begins (0, 0, hL, wL) and ends (0, 0, hT, wT), one pair per N, C, H, W axis.
  const TensorRef rows = g.op("Reshape", "Reshape", "opset1", {{"special_zero", "true"}}, {all, rowsShape}, {4, 2});
  const TensorRef begin = g.constant(PadConstRole::SliceBegin);
  const TensorRef end = g.constant(PadConstRole::SliceEnd);
  const TensorRef stride = g.constant(PadConstRole::SliceStride);
  const TensorRef reversed = g.op("Slice", "StridedSlice", "opset1",
                                  {{"begin_mask", "0"},
                                   {"end_mask", "0"},
                                   {"new_axis_mask", ""},
                                   {"shrink_axis_mask", ""},
                                   {"ellipsis_mask", ""}},
                                  {rows, begin, end, stride}, {4, 2});
  const TensorRef order = g.constant(PadConstRole::TransposeOrder);
  const TensorRef columns = g.op("Transpose", "Transpose", "opset1", {}, {reversed, order}, {2, 4});
  const TensorRef flatShape = g.constant(PadConstRole::FlatShape);
  const TensorRef flat = g.op("Reshape", "Reshape", "opset1", {{"special_zero", "true"}}, {columns, flatShape}, {8});
  const TensorRef splitAxis = g.constant(PadConstRole::SplitAxis);
  // Added through the builder directly because it has two outputs; neither output carries a tensor
  // name.
  const std::string splitName = g.opName("Split");
  const std::int64_t split = builder.add(splitName, "Split", "opset1", {{"num_splits", "2"}}, {}, {flat, splitAxis},
                                         {{"I64", {4}, ""}, {"I64", {4}, ""}});

  const std::string padValueName = g.opName("Constant") + "_output_0";
  // A scalar whose bytes come from the PadValue role; it is added through compressedConstant
  // rather than as a 64-bit constant.
  const TensorRef padValue =
      builder.compressedConstant(padValueName, {}, g.bytesOf({ConstantRole::Kind::PadValue, 0, {}, 0}), padValueName);

  // The computed pads at this fixed input shape give the padded map's shape.
  const AxisPads h = groupPadding(input.dims[2], kernelSize);
  const AxisPads w = groupPadding(input.dims[3], kernelSize);
  // Needs four input dims. For [1, 96, 80, 128] and k = 3, the pads (0, 1) on each spatial axis
  // give [1, 96, 81, 129].
  std::vector<std::int64_t> padded{input.dims[0], input.dims[1], input.dims[2] + h.leading + h.trailing,
                                   input.dims[3] + w.leading + w.trailing};
  const std::string padName = g.opName("Pad");
  const std::int64_t pad =
      builder.add(padName, "Pad", "opset12", {{"pad_mode", "constant"}}, {},
                  {input, builder.output(split, 0), builder.output(split, 1), padValue},
                  {{"FP32", std::move(padded), padName + "_output_0"}});
  // Checked only after every layer is added; nothing here removes those layers when an error is
  // returned.
  if (!g.error().message.empty()) return g.error();
  return builder.output(pad);
}

}  // namespace yat::irxml
