// The in-memory form of an XML network in Intermediate Representation
// version 11: layers with their attributes, run-time information and ports,
// and the edges between ports. The writer and the reader both work on it, so
// what one produces the other reads back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yat::irxml {

struct Attribute {
  std::string name;
  std::string value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// One `attribute` element of a layer's `rt_info`.
struct RtAttribute {
  std::string name;
  std::string version;
  std::optional<std::string> value;
  std::size_t line = 0;  // where the reader found it; 0 for built ones
  friend bool operator==(const RtAttribute& a, const RtAttribute& b) {
    return a.name == b.name && a.version == b.version && a.value == b.value;
  }
};

// A node of the network's own `rt_info`: a value leaf or a record of leaves.
struct RtNode {
  std::string name;
  std::optional<std::string> value;
  std::vector<RtNode> children;
  std::size_t line = 0;
  friend bool operator==(const RtNode& a, const RtNode& b) {
    return a.name == b.name && a.value == b.value && a.children == b.children;
  }
};

struct Port {
  std::uint32_t id = 0;
  std::string precision;          // "FP32", "FP16", "I64"
  std::string names;              // tensor names; empty for none
  std::vector<std::int64_t> dims;  // empty for a scalar
  std::size_t line = 0;
  friend bool operator==(const Port& a, const Port& b) {
    return a.id == b.id && a.precision == b.precision && a.names == b.names && a.dims == b.dims;
  }
};

struct Layer {
  std::int64_t id = 0;
  std::string name;
  std::string type;
  std::string version;
  std::vector<Attribute> data;  // empty: the layer has no `data` element
  std::vector<RtAttribute> rtInfo;
  std::vector<Port> inputs;
  std::vector<Port> outputs;
  std::size_t line = 0;  // where the reader found it; 0 for built layers
  std::size_t dataLine = 0;

  // The value of a `data` attribute, if present.
  const std::string* dataValue(std::string_view attribute) const;
  const Port* findPort(std::uint32_t portId) const;
  friend bool operator==(const Layer& a, const Layer& b) {
    return a.id == b.id && a.name == b.name && a.type == b.type && a.version == b.version &&
           a.data == b.data && a.rtInfo == b.rtInfo && a.inputs == b.inputs && a.outputs == b.outputs;
  }
};

struct Edge {
  std::int64_t fromLayer = 0;
  std::uint32_t fromPort = 0;
  std::int64_t toLayer = 0;
  std::uint32_t toPort = 0;
  std::size_t line = 0;
  friend bool operator==(const Edge& a, const Edge& b) {
    return a.fromLayer == b.fromLayer && a.fromPort == b.fromPort && a.toLayer == b.toLayer && a.toPort == b.toPort;
  }
};

struct Network {
  std::string name;
  std::string version;
  std::vector<Layer> layers;  // layers[i].id == i once checked
  std::vector<Edge> edges;
  std::vector<RtNode> rtInfo;
  std::size_t line = 0;        // of <net>
  std::size_t rtInfoLine = 0;  // of the net's <rt_info>
  friend bool operator==(const Network& a, const Network& b) {
    return a.name == b.name && a.version == b.version && a.layers == b.layers && a.edges == b.edges &&
           a.rtInfo == b.rtInfo;
  }
};

// Element types of the constants and their widths in bytes.
enum class ElementType { F16, F32, I64 };
std::optional<ElementType> elementTypeFromName(std::string_view name);  // "f16", "f32", "i64"
std::string_view elementTypeName(ElementType type);
std::size_t elementWidth(ElementType type);
std::string_view portPrecision(ElementType type);  // "FP16", "FP32", "I64"

// Dimension lists as the attributes spell them: "32, 3, 3, 3" for constant
// shapes and convolution attributes, "1,3,160,256" for the input's shape.
std::string joinDims(const std::vector<std::int64_t>& dims, std::string_view separator = ", ");
// The largest dimension, stride, dilation or pad the reader takes: far above
// any real network, and low enough that the shape arithmetic of the checks
// cannot overflow 64 bits.
inline constexpr std::int64_t kMaxDimension = std::int64_t{1} << 31;

// Parses either spelling; the empty text is the scalar shape. Rejects signs,
// empty items and values above kMaxDimension.
std::optional<std::vector<std::int64_t>> parseDims(std::string_view text);
// Elements of a shape: the product of the dimensions, 1 for a scalar;
// nullopt when the product overflows.
std::optional<std::uint64_t> elementCount(const std::vector<std::int64_t>& dims);

}  // namespace yat::irxml
