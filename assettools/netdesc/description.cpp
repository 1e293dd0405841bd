/*
 * Turns layer kinds into header spellings and back through one table, builds and prints shapes,
 * reads typed values out of a layer's keys and works out the zero padding of a convolution. Every
 * key accessor goes through findKey, a linear scan of the layer's keys in text order. It parses
 * with std::from_chars and gives the caller's fallback when the key is absent or its text is not
 * wholly a number. Description::shapeOf turns a resolved input reference into the shape of a
 * network input or of an earlier layer. convolutionPadding builds on the kernelExtent and stride
 * accessors.
 */
#include "netdesc/description.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace yat::netdesc {
namespace {

// Both lookups scan this table, and allLayerKinds copies its order, which follows the enum as
// declared; its size is fixed by kLayerKindCount, so a new kind needs both a row here and a larger
// count.
constexpr std::array<std::pair<LayerKind, std::string_view>, kLayerKindCount> kHeaderNames{{
    {LayerKind::Convolutional, "convolutional"},
    {LayerKind::DepthwiseConv, "depthwise_conv"},
    {LayerKind::Deconv, "deconv"},
    {LayerKind::Shortcut, "shortcut"},
    {LayerKind::ZeroPadding2D, "ZeroPadding2D"},
    {LayerKind::Concat, "concat"},
    {LayerKind::Reshape, "reshape"},
    {LayerKind::Relu, "relu"},
    {LayerKind::Upsample, "upsample"},
    {LayerKind::Route, "route"},
    {LayerKind::InstanceNorm, "instance_norm"},
    {LayerKind::ReduceMean, "reducemean"},
    {LayerKind::Dense, "dense"},
}};

}  // namespace

std::string_view headerName(LayerKind kind) {
  for (const auto& [k, name] : kHeaderNames) {
    if (k == kind) return name;
  }
  // A value outside the table, such as an arbitrary integer cast to LayerKind, comes back as "?".
  return "?";
}

std::optional<LayerKind> kindFromHeaderName(std::string_view name) {
  for (const auto& [k, n] : kHeaderNames) {
    if (n == name) return k;
  }
  // The comparison is exact, so "Shortcut" or "relu " yield nullopt, which the reader reports as
  // an unknown kind.
  return std::nullopt;
}

const std::vector<LayerKind>& allLayerKinds() {
  // The lambda runs once, on the first call, and the function-local static keeps the vector for
  // the program's life, so the returned reference stays valid.
  static const std::vector<LayerKind> kinds = [] {
    std::vector<LayerKind> v;
    for (const auto& entry : kHeaderNames) v.push_back(entry.first);
    return v;
  }();
  return kinds;
}

// Only the map fields are set and rows, columns and units stay 0, so the defaulted == compares
// factory-built shapes by form and used fields alone.
Shape Shape::map(std::int64_t h, std::int64_t w, std::int64_t c) {
  Shape s;
  s.form = Form::Map;
  s.height = h;
  s.width = w;
  s.channels = c;
  return s;
}

Shape Shape::table(std::int64_t rowCount, std::int64_t columnCount) {
  Shape s;
  s.form = Form::Table;
  s.rows = rowCount;
  s.columns = columnCount;
  return s;
}

Shape Shape::vector(std::int64_t unitCount) {
  Shape s;
  s.form = Form::Vector;
  s.units = unitCount;
  return s;
}

// The product is not checked for overflow here; the reader bounds each network input before layers
// count values. E.g. 8x8x3 gives 192, a 16x4 table 64.
std::int64_t Shape::valueCount() const {
  switch (form) {
    case Form::Map: return height * width * channels;
    case Form::Table: return rows * columns;
    case Form::Vector: return units;
  }
  // Reached only by a form value outside the enum; keeps every path returning.
  return 0;
}

std::string Shape::toString() const {
  switch (form) {
    case Form::Map:
      return std::to_string(height) + "x" + std::to_string(width) + "x" + std::to_string(channels);
    case Form::Table: return std::to_string(rows) + "x" + std::to_string(columns) + " table";
    case Form::Vector: return std::to_string(units) + " units";
  }
  return "?";
}

// Returns the first key of that name or nullptr; the pointer refers into keys and is invalidated
// if that vector reallocates.
const Key* Layer::findKey(std::string_view name) const {
  for (const Key& k : keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

std::string_view Layer::value(std::string_view name) const {
  const Key* k = findKey(name);
  return k ? std::string_view(k->value) : std::string_view();
}

// from_chars must consume the whole value: "-3" gives -3, while "False", "4x", "+3" or a value
// beyond 64 bits give the fallback, which is how deconv's pad = False reads as 0.
std::int64_t Layer::integer(std::string_view name, std::int64_t fallback) const {
  const Key* k = findKey(name);
  if (!k) return fallback;
  std::int64_t v = 0;
  const char* first = k->value.data();
  const char* last = first + k->value.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return fallback;
  return v;
}

// Same whole-text rule for decimals: "0.001" and "1e-05" parse, "0.5x" gives the fallback.
double Layer::decimal(std::string_view name, double fallback) const {
  const Key* k = findKey(name);
  if (!k) return fallback;
  double v = 0.0;
  const char* first = k->value.data();
  const char* last = first + k->value.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return fallback;
  return v;
}

// No bounds check: ref.target must come from the reader's resolution, a position in inputs when
// isNetworkInput, otherwise the index of an earlier layer.
const Shape& Description::shapeOf(const InputRef& ref) const {
  return ref.isNetworkInput ? inputs[ref.target].shape : layers[ref.target].output;
}

// front() needs at least one input; on a layer without inputs the call is undefined.
const Shape& Description::firstInputShape(const Layer& layer) const {
  return shapeOf(layer.inputs.front());
}

AxisPadding convolutionPadding(const Layer& layer, std::int64_t inputExtent) {
  if (layer.pad() == 0) return {};
  const std::int64_t e = layer.kernelExtent();
  const std::int64_t s = layer.stride();
  // With size 3 and dilation 1, e is 3, so both sides get 1.
  if (layer.padMethod() == "pytorch") return {(e - 1) / 2, (e - 1) / 2};
  // Enough zeros for ceil(n / s) outputs; an odd total puts the extra one after.
  const std::int64_t out = (inputExtent + s - 1) / s;
  // For n = 8, s = 2, e = 3: out is 4 and total is 3 * 2 + 3 - 8 = 1, giving {0, 1}; with s = 1
  // the same n gives total 2 and {1, 1}. For e = 1, s = 2 the total is -1 and is clamped to no
  // padding.
  std::int64_t total = (out - 1) * s + e - inputExtent;
  if (total < 0) total = 0;
  return {total / 2, total - total / 2};
}

}  // namespace yat::netdesc
