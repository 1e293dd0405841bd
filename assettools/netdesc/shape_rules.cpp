/*
 * Derives a layer's output shape from its key values and the shapes of its inputs, and rejects
 * values out of range and inputs that disagree. outputShape first checks that there is one shape
 * per input reference and at least one. It then builds a ShapeContext, whose run picks a rule by
 * layer kind. Each rule reads its keys through ranged and its map inputs through mapInput, and
 * passes most results through bounded, which applies withinBounds. Every failure names a line: the
 * key's own line, the line of an input reference, or the section header line.
 */
#include "netdesc/shape_rules.h"

#include <string>

namespace yat::netdesc {
namespace {

// Holds the file name, the layer and the input shapes for one call. It refers to them without
// owning them, so it must not outlive the outputShape call that builds it.
class ShapeContext {
 public:
  ShapeContext(std::string_view fileName, const Layer& layer, std::span<const Shape> inputs)
      : file_(fileName), layer_(layer), inputs_(inputs) {}

  // Points at the key's own line when the layer has that key, otherwise at the section header
  // line.
  Error failAtKey(std::string_view key, std::string_view expected) const {
    const Key* k = layer_.findKey(key);
    return errorAtLine(file_, k ? k->line : layer_.headerLine, expected);
  }
  // Uses the line of the i-th input reference, so callers pass an index that is valid for both
  // layer.inputs and the input shapes.
  Error failAtInput(std::size_t i, std::string_view expected) const {
    return errorAtLine(file_, layer_.inputs[i].line, expected);
  }

  // A key whose value must lie in [lo, hi].
  Expected<std::int64_t> ranged(std::string_view key, std::int64_t lo, std::int64_t hi) const {
    // Reports a value outside the range together with both bounds and the value found. A value
    // that is fixed, such as deconv's `dilation`, is written as a range from 1 to 1.
    const std::int64_t v = layer_.integer(key);
    if (v < lo || v > hi) {
      return failAtKey(key, std::string("`") + std::string(key) + "` from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                ", found " + std::to_string(v));
    }
    return v;
  }

  // Checks only the form; the extents of a map input are taken as they are.
  Expected<Shape> mapInput(std::size_t i) const {
    if (!inputs_[i].isMap()) {
      return failAtInput(i, std::string("an input that is a map (height x width x channels), found ") + inputs_[i].toString());
    }
    return inputs_[i];
  }

  // Every produced shape stays inside the bounds.
  Expected<Shape> bounded(const Shape& s) const {
    // Reports at the header line, because a produced shape has no key of its own to point at.
    if (!withinBounds(s)) {
      return errorAtLine(file_, layer_.headerLine,
                         "an output of extents 1 to " + std::to_string(kMaxExtent) + " and at most " +
                             std::to_string(kMaxValueCount) + " values, found " + s.toString());
    }
    return s;
  }

  Expected<Shape> convolution() const {
    YAT_ASSIGN(in, mapInput(0));
    YAT_ASSIGN(size, ranged("size", 1, kMaxExtent));
    YAT_ASSIGN(stride, ranged("stride", 1, kMaxExtent));
    YAT_ASSIGN(dilation, ranged("dilation", 1, kMaxExtent));
    YAT_ASSIGN(pad, ranged("pad", 0, kMaxExtent));
    // Depthwise convolution keeps the input's channels; only Convolutional replaces them with
    // `filters`.
    std::int64_t channels = in.channels;
    if (layer_.kind == LayerKind::Convolutional) {
      YAT_ASSIGN(filters, ranged("filters", 1, kMaxExtent));
      channels = filters;
    }
    // Gives the number of input positions the dilated kernel covers: size 3 with dilation 5 spans
    // 5 × 2 + 1 = 11.
    const std::int64_t e = dilation * (size - 1) + 1;
    const auto extent = [&](std::int64_t n, std::string_view axis) -> Expected<std::int64_t> {
      // Any nonzero pad gives the same result, the input extent divided by the stride and rounded
      // up: 15 at stride 2 gives (15 + 1) / 2 = 8, whatever the pad value.
      if (pad != 0) return (n + stride - 1) / stride;
      if (n < e) {
        return errorAtLine(file_, layer_.headerLine,
                           "an input " + std::string(axis) + " of at least the kernel extent " + std::to_string(e) +
                               " (pad 0), found " + std::to_string(n));
      }
      // Without padding the kernel must fit inside the input, and the remainder is dropped: 17 at
      // size 3 and stride 2 gives (17 − 3) / 2 + 1 = 8.
      return (n - e) / stride + 1;
    };
    YAT_ASSIGN(h, extent(in.height, "height"));
    YAT_ASSIGN(w, extent(in.width, "width"));
    return bounded(Shape::map(h, w, channels));
  }

  Expected<Shape> deconv() const {
    YAT_ASSIGN(in, mapInput(0));
    YAT_ASSIGN(filters, ranged("filters", 1, kMaxExtent));
    YAT_ASSIGN(size, ranged("size", 1, kMaxExtent));
    YAT_ASSIGN(stride, ranged("stride", 1, kMaxExtent));
    // `dilation` only accepts 1, and `size` is read only for its range check. The output is the
    // input scaled by `stride` with `filters` channels, so 5x7 at stride 2 becomes 10x14.
    YAT_ASSIGN(dilation, ranged("dilation", 1, 1));
    (void)size;
    (void)dilation;
    return bounded(Shape::map(in.height * stride, in.width * stride, filters));
  }

  Expected<Shape> zeroPadding() const {
    YAT_ASSIGN(in, mapInput(0));
    // `data_format` must be 0. Each pad adds to its own axis: top 0 and bottom 1 turn height 80
    // into 81, and left 1 and right 2 turn width 128 into 131.
    YAT_ASSIGN(format, ranged("data_format", 0, 0));
    YAT_ASSIGN(top, ranged("top_pad", 0, kMaxExtent));
    YAT_ASSIGN(bottom, ranged("bottom_pad", 0, kMaxExtent));
    YAT_ASSIGN(left, ranged("left_pad", 0, kMaxExtent));
    YAT_ASSIGN(right, ranged("right_pad", 0, kMaxExtent));
    (void)format;
    return bounded(Shape::map(in.height + top + bottom, in.width + left + right, in.channels));
  }

  Expected<Shape> shortcut() const {
    YAT_ASSIGN(a, mapInput(0));
    YAT_ASSIGN(b, mapInput(1));
    // A sum needs identical shapes. The result is the first input itself and is not passed through
    // bounded.
    if (a != b) {
      return failAtInput(1, std::string("inputs of the same height, width and channels, found ") + a.toString() + " and " +
                                b.toString());
    }
    return a;
  }

  // Maps of one height and width joined along channels.
  Expected<Shape> channelJoin() const {
    YAT_ASSIGN(first, mapInput(0));
    std::int64_t channels = 0;
    // The loop starts at 0, so the first input is read again and its channels are counted too.
    // Every input must match the first in height and width, and their channels add up, e.g. 64 +
    // 128 + 256 = 448.
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      YAT_ASSIGN(in, mapInput(i));
      if (in.height != first.height || in.width != first.width) {
        return failAtInput(i, std::string("an input of the same height and width as the first, ") + first.toString() +
                                  ", found " + in.toString());
      }
      channels += in.channels;
    }
    return bounded(Shape::map(first.height, first.width, channels));
  }

  Expected<Shape> concat() const {
    // Without `axis`, a concat joins maps along channels. With it, `axis` must be 1 and the inputs
    // must be tables stacked by rows: 3600, 600, 160 and 60 rows of 4 columns give 4420 rows.
    if (!layer_.has("axis")) return channelJoin();
    YAT_ASSIGN(axis, ranged("axis", 1, 1));
    (void)axis;
    std::int64_t rows = 0;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const Shape& in = inputs_[i];
      if (!in.isTable()) return failAtInput(i, std::string("a table input for a join along rows, found ") + in.toString());
      if (in.columns != inputs_[0].columns) {
        return failAtInput(i, std::string("an input of ") + std::to_string(inputs_[0].columns) + " columns like the first, found " +
                                  in.toString());
      }
      rows += in.rows;
    }
    return bounded(Shape::table(rows, inputs_[0].columns));
  }

  Expected<Shape> reshape() const {
    YAT_ASSIGN(in, mapInput(0));
    YAT_ASSIGN(t, ranged("target_shape", 1, kMaxExtent));
    const std::int64_t values = in.valueCount();
    // A 30x40x6 map holds 7200 values; target_shape 2 divides them into a table of 3600 rows of 2
    // columns, while a target that leaves a remainder fails at its key.
    if (values % t != 0) {
      return failAtKey("target_shape", std::string("a `target_shape` that divides the input's ") + std::to_string(values) +
                                           " values, found " + std::to_string(t));
    }
    return bounded(Shape::table(values / t, t));
  }

  Expected<Shape> upsample() const {
    YAT_ASSIGN(in, mapInput(0));
    YAT_ASSIGN(fh, ranged("upsample_factor_h", 1, kMaxExtent));
    YAT_ASSIGN(fw, ranged("upsample_factor_w", 1, kMaxExtent));
    // `interpolation` only accepts 0; the factors scale height and width separately.
    YAT_ASSIGN(interpolation, ranged("interpolation", 0, 0));
    (void)interpolation;
    return bounded(Shape::map(in.height * fh, in.width * fw, in.channels));
  }

  Expected<Shape> route() const {
    // Route requires axis 3 and then joins its inputs exactly as a concat without `axis` does.
    YAT_ASSIGN(axis, ranged("axis", 3, 3));
    (void)axis;
    return channelJoin();
  }

  Expected<Shape> reduceMean() const {
    YAT_ASSIGN(in, mapInput(0));
    // Only axis −1 is accepted. Height and width collapse to 1, the channels stay, and no bounds
    // check follows.
    YAT_ASSIGN(axis, ranged("axis", -1, -1));
    (void)axis;
    return Shape::map(1, 1, in.channels);
  }

  Expected<Shape> dense() const {
    // Dense ignores its input shapes; only `units` sets the vector length.
    YAT_ASSIGN(units, ranged("units", 1, kMaxExtent));
    return bounded(Shape::vector(units));
  }

  Expected<Shape> run() const {
    switch (layer_.kind) {
      case LayerKind::Convolutional:
      case LayerKind::DepthwiseConv: return convolution();
      case LayerKind::Deconv: return deconv();
      case LayerKind::Shortcut: return shortcut();
      case LayerKind::ZeroPadding2D: return zeroPadding();
      case LayerKind::Concat: return concat();
      case LayerKind::Reshape: return reshape();
      case LayerKind::Relu:
      case LayerKind::InstanceNorm: return mapInput(0);
      case LayerKind::Upsample: return upsample();
      case LayerKind::Route: return route();
      case LayerKind::ReduceMean: return reduceMean();
      case LayerKind::Dense: return dense();
    }
    // Reached only for a kind value outside the enumerators listed above.
    return errorAtLine(file_, layer_.headerLine, "a known layer kind");
  }

 private:
  std::string_view file_;
  const Layer& layer_;
  std::span<const Shape> inputs_;
};

}  // namespace

bool withinBounds(const Shape& shape) {
  bool bad = false;
  std::int64_t product = 1;
  // Once an extent is out of range, or the running product passes kMaxValueCount, later extents
  // are no longer multiplied. For 16777216x16777216x3 the second factor lifts the product to 2^48,
  // above 2^40, so the shape fails.
  const auto mul = [&](std::int64_t v) {
    if (v < 1 || v > kMaxExtent) bad = true;
    else if (!bad) {
      product *= v;
      if (product > kMaxValueCount) bad = true;
    }
  };
  switch (shape.form) {
    case Shape::Form::Map: mul(shape.height); mul(shape.width); mul(shape.channels); break;
    case Shape::Form::Table: mul(shape.rows); mul(shape.columns); break;
    case Shape::Form::Vector: mul(shape.units); break;
  }
  return !bad;
}

Expected<Shape> outputShape(std::string_view fileName, const Layer& layer, std::span<const Shape> inputs) {
  // Most rules read input 0 and index inputs by position in layer.inputs, so an empty span or a
  // count mismatch fails here, at the header line, before any rule runs.
  if (inputs.size() != layer.inputs.size() || inputs.empty()) {
    return errorAtLine(fileName, layer.headerLine, "a layer with at least one input");
  }
  return ShapeContext(fileName, layer, inputs).run();
}

}  // namespace yat::netdesc
