// The network description: a sectioned CRLF text that states the network's
// inputs in "[net]" and then one section per layer, wired by layer indices.
// readDescription() checks the text rules and the structural rules, resolves
// every input reference and gives every layer its output shape; a text that
// breaks any rule yields an error naming the line and what was expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace yat::netdesc {

// The thirteen layer kinds, in no particular order.
enum class LayerKind {
  Convolutional,   // "[convolutional]"
  DepthwiseConv,   // "[depthwise_conv]"
  Deconv,          // "[deconv]"
  Shortcut,        // "[shortcut]"
  ZeroPadding2D,   // "[ZeroPadding2D]"
  Concat,          // "[concat]"
  Reshape,         // "[reshape]"
  Relu,            // "[relu]"
  Upsample,        // "[upsample]"
  Route,           // "[route]"
  InstanceNorm,    // "[instance_norm]"
  ReduceMean,      // "[reducemean]"
  Dense,           // "[dense]"
};

inline constexpr std::size_t kLayerKindCount = 13;

// The section name of a kind as its header spells it, without brackets.
std::string_view headerName(LayerKind kind);
// The kind whose header spells `name` (case-sensitive), if any.
std::optional<LayerKind> kindFromHeaderName(std::string_view name);
// Every kind, in the order of the enum.
const std::vector<LayerKind>& allLayerKinds();

// The output of a layer or a network input: a map (height x width x channels,
// channels fastest), a table (rows x columns) or a vector of units.
struct Shape {
  enum class Form { Map, Table, Vector };

  Form form = Form::Map;
  std::int64_t height = 0;
  std::int64_t width = 0;
  std::int64_t channels = 0;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t units = 0;

  static Shape map(std::int64_t h, std::int64_t w, std::int64_t c);
  static Shape table(std::int64_t rows, std::int64_t columns);
  static Shape vector(std::int64_t units);

  bool isMap() const { return form == Form::Map; }
  bool isTable() const { return form == Form::Table; }
  bool isVector() const { return form == Form::Vector; }
  // Number of values: h*w*c, rows*columns or units.
  std::int64_t valueCount() const;
  // "224x224x4", "4420x4 table", "143 units".
  std::string toString() const;

  friend bool operator==(const Shape&, const Shape&) = default;
};

// One "key = value" line, in text order.
struct Key {
  std::string name;
  std::string value;  // without any trailing comment
  std::size_t line = 0;  // 1-based
};

// An input of a multi-input "[net]" (or the single input, index -1).
struct NetworkInput {
  std::size_t position = 0;  // 0, 1, 2 ... in "[net]" order
  std::int64_t index = -1;   // the negative value by which layers name it
  std::string name;          // from its "# input name i = NAME" comment; empty if none
  Shape shape;
  std::size_t line = 0;      // line of its first key
};

// A resolved input reference of a layer.
struct InputRef {
  std::string key;          // "input_layer_index1" ...
  std::int64_t value = 0;   // as written
  std::size_t line = 0;
  bool isNetworkInput = false;
  std::size_t target = 0;   // the layer index, or the position in Description::inputs
};

struct Layer {
  LayerKind kind = LayerKind::Convolutional;
  std::string header;        // section name as written, e.g. "ZeroPadding2D"
  std::size_t headerLine = 0;
  std::size_t layerIndex = 0;
  std::vector<Key> keys;     // text order
  std::vector<InputRef> inputs;  // ordered by key name: no digit, then 0, 1, 2, 3
  Shape output;

  const Key* findKey(std::string_view name) const;
  bool has(std::string_view name) const { return findKey(name) != nullptr; }
  // The value text of a key; empty when absent.
  std::string_view value(std::string_view name) const;
  // An integer key (validated by the reader); `fallback` when absent.
  std::int64_t integer(std::string_view name, std::int64_t fallback = 0) const;
  // A decimal key such as `epsilon`; `fallback` when absent.
  double decimal(std::string_view name, double fallback = 0.0) const;

  // Typed accessors for the common keys (0 / "" when the key is absent).
  std::int64_t filters() const { return integer("filters"); }
  std::int64_t size() const { return integer("size"); }
  std::int64_t stride() const { return integer("stride", 1); }
  std::int64_t pad() const { return integer("pad"); }  // deconv's "False" reads as 0
  std::int64_t dilation() const { return integer("dilation", 1); }
  bool batchNormalize() const { return integer("batch_normalize") == 1; }
  bool useBias() const { return integer("use_bias") == 1; }
  std::string_view activation() const { return value("activation"); }
  std::string_view padMethod() const { return value("pad_method"); }
  std::int64_t units() const { return integer("units"); }
  // Kernel extent dilation * (size - 1) + 1.
  std::int64_t kernelExtent() const { return dilation() * (size() - 1) + 1; }
};

// Zero rows or columns added before and after the map along one axis by a
// convolution whose `pad` is not 0.
struct AxisPadding {
  std::int64_t before = 0;
  std::int64_t after = 0;
  friend bool operator==(const AxisPadding&, const AxisPadding&) = default;
};

struct Description {
  std::string fileName;
  bool multiInput = false;
  std::vector<Key> netKeys;            // the "[net]" keys, text order
  std::vector<NetworkInput> inputs;    // one, or `num_input` of them
  std::vector<Layer> layers;           // layers[i].layerIndex == i
  std::vector<std::size_t> outputs;    // layers that no layer names, ascending

  // The shape an input reference stands for.
  const Shape& shapeOf(const InputRef& ref) const;
  // The output shape of a layer's first input (every parameterised layer has one).
  const Shape& firstInputShape(const Layer& layer) const;
};

// Reads and checks a whole description. `fileName` only names the text in errors.
Expected<Description> readDescription(std::string_view fileName, std::string_view text);

// The largest description file the tools read: a network of thousands of
// layers stays far below it, and the bound refuses a sparse giant or a
// device before anything is mapped.
inline constexpr std::uint64_t kMaxDescriptionBytes = std::uint64_t{16} << 20;

// Maps a regular file of at most kMaxDescriptionBytes and reads it.
Expected<Description> readDescriptionFile(const std::string& path);

// The padding of a "[convolutional]" or "[depthwise_conv]" with `pad` other
// than 0 along an axis of input extent n: stride 1 splits e - 1 evenly;
// `pad_method` "pytorch" puts (e - 1) / 2 on both sides; any other stride-2
// case pads to ceil(n / s) outputs with the odd row or column after the map.
AxisPadding convolutionPadding(const Layer& layer, std::int64_t inputExtent);

}  // namespace yat::netdesc
