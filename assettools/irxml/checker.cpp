/*
 * Validates an IR XML network and its weight blob: first on their own, then against a text-form
 * description converted into the network it should be. `checkIrPair` checks the XML text and reads
 * it, then runs `checkLayout` (ids, known operations, ports, wiring, shapes, converts, how
 * constant ranges tile the blob), then `checkAgainstTextForm`. `wire` builds a `Graph` of
 * per-layer producer and consumer maps indexed by layer id, and every later walk uses it.
 * `RoleFinder` walks the description layers to claim their XML operations one by one, then gives
 * each constant a role from its consumer. The roles drive `ConstantSource` to rebuild each
 * constant's bytes, which are pooled with equal bytes shared and compared byte for byte with the
 * blob.
 */
#include "irxml/checker.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "irxml/batchnorm_fold.h"
#include "irxml/constant_bytes.h"
#include "irxml/constant_pool.h"
#include "irxml/converter.h"
#include "irxml/half_float.h"
#include "irxml/ir_ops.h"
#include "irxml/ir_xml_reader.h"
#include "irxml/network_rules.h"
#include "irxml/xml_text_rules.h"
#include "irxml/padding_group.h"

namespace yat::irxml {
namespace {

using PortRef = std::pair<std::int64_t, std::uint32_t>;  // layer id, port id

Error layerFault(std::string_view file, const Layer& layer, std::string_view what) {
  std::string where(file);
  if (layer.line != 0) where += ":" + std::to_string(layer.line);
  return Error{where + ": layer " + std::to_string(layer.id) + ": expected " + std::string(what)};
}

std::string rangeText(std::uint64_t offset, std::uint64_t size) {
  // For offset 64 and size 8 this reads "the range at offset 64 (8 bytes)", and it is spliced into
  // longer messages.
  return "the range at offset " + std::to_string(offset) + " (" + std::to_string(size) + " bytes)";
}

// A constant's `data`, read and checked against its output port.
struct ConstData {
  // Read from the layer's `element_type`; the default is overwritten before any `ConstData` is
  // returned.
  ElementType type = ElementType::F16;
  // Dimensions as `parseDims` gives them; they must equal the output port's dims.
  std::vector<std::int64_t> shape;
  // Byte offset of the constant's range in the blob.
  std::uint64_t offset = 0;
  // Byte length of that range, equal to element count times element width.
  std::uint64_t size = 0;
};

std::optional<std::uint64_t> parseUnsigned(const std::string* text) {
  // A missing attribute (null) and an empty value both count as absent.
  if (text == nullptr || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // `from_chars` must consume the whole text, so "12a" is rejected, and so are "-1" and values
  // past 64 bits because `from_chars` reports an error for them.
  if (ec != std::errc() || ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

Expected<ConstData> readConstData(std::string_view file, const Layer& layer) {
  // Each attribute is checked in turn, and the first bad one gives the error, so a layer missing
  // both `shape` and `offset` reports only the shape.
  ConstData c;
  const std::string* type = layer.dataValue("element_type");
  const auto element = type ? elementTypeFromName(*type) : std::nullopt;
  if (!element) return layerFault(file, layer, "an `element_type` of \"f16\", \"f32\" or \"i64\"");
  c.type = *element;
  const std::string* shape = layer.dataValue("shape");
  const auto dims = shape ? parseDims(*shape) : std::nullopt;
  if (!dims) return layerFault(file, layer, "a `shape` of dimensions separated by commas");
  c.shape = *dims;
  const auto offset = parseUnsigned(layer.dataValue("offset"));
  const auto size = parseUnsigned(layer.dataValue("size"));
  if (!offset || !size) return layerFault(file, layer, "an `offset` and a `size` of 0 or more");
  c.offset = *offset;
  c.size = *size;
  // `elementCount` gives no value when it cannot count the shape, and that case is rejected with
  // the size message below.
  const auto count = elementCount(c.shape);
  // An empty constant (count 0) is rejected. Capping the count at 2^40 keeps `count * width` far
  // from 64-bit overflow for any small width. With a width of 2, shape [2, 3] needs a `size` of
  // exactly 12.
  if (!count || *count == 0 || *count > (std::uint64_t{1} << 40) || *count * elementWidth(c.type) != c.size) {
    return layerFault(file, layer, "a `size` of its element count times " + std::to_string(elementWidth(c.type)) +
                                       " bytes, found " + std::to_string(c.size));
  }
  // Guarantees that `offset + size` cannot wrap, which `checkRanges` relies on when it compares
  // the range's end with the blob size.
  if (c.offset > UINT64_MAX - c.size) return layerFault(file, layer, "a range that ends within 64 bits");
  // The constant's shape and precision must match its first output port, so edge checks on that
  // port also bind the blob data.
  const Port& out = layer.outputs.front();
  if (out.precision != portPrecision(c.type) || out.dims != c.shape) {
    return layerFault(file, layer, "an output port of precision " + std::string(portPrecision(c.type)) +
                                       " and the constant's shape");
  }
  return c;
}

// Adjacency of the network, indexed by layer id used as a vector index. That holds only after
// `checkLayers` has proven each id equals its position and `wire` has bounds-checked each edge
// before adding it. The graph keeps a reference to the network, so the network must outlive it.
class Graph {
 public:
  // Both tables get one empty map per layer up front, so lookups by any valid id never go out of
  // range.
  explicit Graph(const Network& net) : net_(net), producer_(net.layers.size()), consumers_(net.layers.size()) {}

  void addEdge(const Edge& e) {
    // Edge 2:1 -> 5:0 sets `producer_[5][0]` to (2, 1) and appends (5, 0) to `consumers_[2][1]`. A
    // second edge into the same input would overwrite the producer, so `wire` rejects it before
    // calling here.
    producer_[static_cast<std::size_t>(e.toLayer)][e.toPort] = {e.fromLayer, e.fromPort};
    consumers_[static_cast<std::size_t>(e.fromLayer)][e.fromPort].push_back({e.toLayer, e.toPort});
  }
  bool fed(std::int64_t layer, std::uint32_t port) const {
    // True once an edge has been added into this input port id; `wire` uses it both to reject a
    // second edge and to find unfed inputs.
    return producer_[static_cast<std::size_t>(layer)].count(port) != 0;
  }
  // The layer that feeds input port `index` (in port order) of `layer`.
  const Layer* producerOf(const Layer& layer, std::size_t index) const {
    // The index is a position among the layer's inputs, not a port id; it is translated to the
    // port id through `layer.inputs`. Null when the position does not exist or nothing feeds it.
    if (index >= layer.inputs.size()) return nullptr;
    const auto& m = producer_[static_cast<std::size_t>(layer.id)];
    auto it = m.find(layer.inputs[index].id);
    return it == m.end() ? nullptr : &net_.layers[static_cast<std::size_t>(it->second.first)];
  }
  // Consumers of every output port of `layer`, as (layer, input position).
  std::vector<std::pair<const Layer*, std::size_t>> consumersOf(const Layer& layer) const {
    // Each consumer's input port id is mapped back to its position in that layer's input list,
    // because callers match on positions such as "input 1 of an Add".
    std::vector<std::pair<const Layer*, std::size_t>> out;
    for (const auto& [port, list] : consumers_[static_cast<std::size_t>(layer.id)]) {
      for (const PortRef& to : list) {
        const Layer& l = net_.layers[static_cast<std::size_t>(to.first)];
        for (std::size_t i = 0; i < l.inputs.size(); ++i) {
          if (l.inputs[i].id == to.second) out.push_back({&l, i});
        }
      }
    }
    // Ordered by consumer id only, so `front()` is the lowest-id consumer. Two entries of one
    // consumer (fed on two positions) may come in either order, since `std::sort` is not stable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first->id < b.first->id; });
    return out;
  }
  std::size_t uses(const Layer& layer, std::uint32_t port) const {
    // Returns how many edges leave output port `port` of `layer`, 0 when none; `wire` requires at
    // least one for every output.
    const auto& m = consumers_[static_cast<std::size_t>(layer.id)];
    auto it = m.find(port);
    return it == m.end() ? 0 : it->second.size();
  }
  const Network& net() const { return net_; }

 private:
  const Network& net_;
  // Per layer: input port id -> (producing layer, its output port).
  std::vector<std::map<std::uint32_t, PortRef>> producer_;
  // Per layer: output port id -> every (consuming layer, input port id) it feeds.
  std::vector<std::map<std::uint32_t, std::vector<PortRef>>> consumers_;
};

Status checkLayers(std::string_view file, const Network& net) {
  // An empty network is rejected outright, so later code may assume at least one layer.
  if (net.layers.empty()) return errorInFile(file, "expected at least one layer");
  for (std::size_t i = 0; i < net.layers.size(); ++i) {
    const Layer& layer = net.layers[i];
    // Ids must run 0, 1, 2, ... in document order; this is what lets every other function index
    // vectors by layer id.
    if (layer.id != static_cast<std::int64_t>(i)) {
      return layerFault(file, layer, "id " + std::to_string(i) + " (ids run from 0 in document order)");
    }
    const auto op = findOp(layer.type, layer.version);
    if (!op) {
      return layerFault(file, layer, "a known operation, found type \"" + layer.type + "\" version \"" +
                                         layer.version + "\"");
    }
    // A negative input count in the operation table marks a variadic operation, which needs at
    // least two inputs. Any other count must match exactly, and the output count must always match
    // exactly.
    const bool inputsOk = op->inputs < 0 ? layer.inputs.size() >= 2
                                         : layer.inputs.size() == static_cast<std::size_t>(op->inputs);
    if (!inputsOk || layer.outputs.size() != static_cast<std::size_t>(op->outputs)) {
      return layerFault(file, layer, "the input and output ports of a \"" + layer.type + "\"");
    }
    // Input and output port ids share one namespace within a layer: inputs 0, 1 and output 1 fail
    // here because the sorted ids 0, 1, 1 hold an adjacent duplicate.
    std::vector<std::uint32_t> ids;
    for (const Port& p : layer.inputs) ids.push_back(p.id);
    for (const Port& p : layer.outputs) ids.push_back(p.id);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return layerFault(file, layer, "distinct port ids");
  }
  return {};
}

Expected<Graph> wire(std::string_view file, const Network& net) {
  Graph g(net);
  // The bounds test below must come before any `net.layers[...]` access, since edge ends come
  // straight from the file.
  const auto count = static_cast<std::int64_t>(net.layers.size());
  for (const Edge& e : net.edges) {
    const std::string text = "edge " + std::to_string(e.fromLayer) + ":" + std::to_string(e.fromPort) + " -> " +
                             std::to_string(e.toLayer) + ":" + std::to_string(e.toPort);
    if (e.fromLayer < 0 || e.fromLayer >= count || e.toLayer < 0 || e.toLayer >= count) {
      return errorInFile(file, text + ": expected layers that exist");
    }
    const Layer& from = net.layers[static_cast<std::size_t>(e.fromLayer)];
    const Layer& to = net.layers[static_cast<std::size_t>(e.toLayer)];
    // Requiring each edge to run from a lower id to a higher one makes the graph acyclic, and
    // document order a valid evaluation order.
    if (e.fromLayer >= e.toLayer) return layerFault(file, to, text + " from a lower id");
    // Finds the port with this id among a layer's ports, or null; port ids are distinct per layer,
    // as `checkLayers` ensures.
    auto isIn = [](const std::vector<Port>& ports, std::uint32_t id) -> const Port* {
      for (const Port& p : ports) {
        if (p.id == id) return &p;
      }
      return nullptr;
    };
    const Port* out = isIn(from.outputs, e.fromPort);
    const Port* in = isIn(to.inputs, e.toPort);
    if (out == nullptr) return layerFault(file, from, text + " from one of its output ports");
    if (in == nullptr) return layerFault(file, to, text + " into one of its input ports");
    // Each input takes exactly one edge; this test runs before `addEdge` so the earlier producer
    // is never overwritten.
    if (g.fed(e.toLayer, e.toPort)) return layerFault(file, to, "exactly one edge into input port " + std::to_string(e.toPort));
    // Both ends must agree on precision and dims, so shape and type facts checked on one port hold
    // for every port wired to it.
    if (out->precision != in->precision || out->dims != in->dims) {
      return layerFault(file, to, text + " between ports of the same precision and shape, found " + out->precision +
                                      " [" + joinDims(out->dims) + "] and " + in->precision + " [" +
                                      joinDims(in->dims) + "]");
    }
    g.addEdge(e);
  }
  // After all edges are in, every input must be fed and every output used; a dangling output is an
  // error, not just unused work.
  for (const Layer& layer : net.layers) {
    for (const Port& p : layer.inputs) {
      if (!g.fed(layer.id, p.id)) return layerFault(file, layer, "an edge into input port " + std::to_string(p.id));
    }
    for (const Port& p : layer.outputs) {
      if (g.uses(layer, p.id) == 0) return layerFault(file, layer, "a use of output port " + std::to_string(p.id));
    }
  }
  return g;
}

// Two integers from an attribute such as "2, 2".
std::optional<std::vector<std::int64_t>> pairAttribute(const Layer& layer, const char* name) {
  // Missing attributes, unparsable text and any count other than two all give no value, which
  // callers report with one message.
  const std::string* text = layer.dataValue(name);
  auto dims = text ? parseDims(*text) : std::nullopt;
  if (!dims || dims->size() != 2) return std::nullopt;
  return dims;
}

// Output shapes that follow from the input shapes: convolutions, element-wise
// operations and the type conversions.
Status checkShapes(std::string_view file, const Network& net) {
  // Port counts were fixed by `checkLayers`, so `inputs[0]`, `inputs[1]` and `outputs[0]` exist
  // for these operation types.
  for (const Layer& layer : net.layers) {
    const std::string& t = layer.type;
    if (t == "Convolution" || t == "GroupConvolution") {
      const auto& in = layer.inputs[0].dims;
      const auto& kernel = layer.inputs[1].dims;
      const auto& out = layer.outputs[0].dims;
      const auto strides = pairAttribute(layer, "strides");
      const auto dilations = pairAttribute(layer, "dilations");
      const auto begin = pairAttribute(layer, "pads_begin");
      const auto end = pairAttribute(layer, "pads_end");
      const bool group = t == "GroupConvolution";
      // A grouped kernel has rank 5, [groups, out per group, in per group, kh, kw]; a plain kernel
      // has rank 4, [out, in, kh, kw].
      const std::size_t rank = group ? 5 : 4;
      if (!strides || !dilations || !begin || !end || in.size() != 4 || kernel.size() != rank || out.size() != 4) {
        return layerFault(file, layer, "a 4-dimensional map, a kernel of rank " + std::to_string(rank) +
                                           " and `strides`, `dilations`, `pads_begin`, `pads_end` of two values");
      }
      // For a depthwise kernel [32, 1, 1, 3, 3], `inChannels` = 32 * 1 and `outChannels` = 32 * 1,
      // so the map's channels must be 32. For a plain kernel [16, 3, 3, 3], `inChannels` is 3 and
      // `outChannels` is 16.
      const std::int64_t inChannels = group ? kernel[0] * kernel[2] : kernel[1];
      const std::int64_t outChannels = group ? kernel[0] * kernel[1] : kernel[0];
      std::vector<std::int64_t> expected{in[0], outChannels, 0, 0};
      bool ok = in[1] == inChannels;
      for (std::size_t axis = 0; axis < 2 && ok; ++axis) {
        const std::int64_t s = (*strides)[axis];
        // `rank - 2 + axis` picks the last two kernel dims, the spatial size. The dilated extent
        // of a size-3 kernel with dilation 1 is 3.
        const std::int64_t extent = (*dilations)[axis] * (kernel[rank - 2 + axis] - 1) + 1;
        const std::int64_t padded = in[2 + axis] + (*begin)[axis] + (*end)[axis];
        // A zero stride would divide by zero, and a kernel wider than the padded map leaves no
        // output, so either case fails the check. The loop stops at the first axis that fails.
        ok = s > 0 && padded >= extent;
        // Input 416 with pads 1 + 1, kernel 3, stride 1 gives (418 - 3) / 1 + 1 = 416. With pads 0
        // + 1 and stride 2 it gives (417 - 3) / 2 + 1 = 208.
        if (ok) expected[2 + axis] = (padded - extent) / s + 1;
      }
      if (!ok || out != expected) {
        return layerFault(file, layer, "an output of [" + joinDims(expected) + "] from its input [" + joinDims(in) +
                                           "] and kernel [" + joinDims(kernel) + "], found [" + joinDims(out) + "]");
      }
    } else if (t == "Convert" || t == "Clamp" || t == "ReLU") {
      // These element-wise operations keep their input's shape unchanged.
      if (layer.outputs[0].dims != layer.inputs[0].dims) {
        return layerFault(file, layer, "an output of the input's shape [" + joinDims(layer.inputs[0].dims) + "]");
      }
    } else if ((t == "Add" || t == "Subtract" || t == "Multiply" || t == "Divide") &&
               layer.outputs[0].precision == "FP32") {
      // Maps add maps of their own shape or a bias broadcast over the channels.
      const auto& a = layer.inputs[0].dims;
      // Only arithmetic with an FP32 output is checked here; arithmetic of other precisions falls
      // through unchecked.
      const auto& b = layer.inputs[1].dims;
      // A bias is [1, C, 1, 1] against a map [N, C, H, W]: for a map [1, 16, 208, 208], the second
      // input may be [1, 16, 1, 1] or [1, 16, 208, 208].
      const bool bias = b.size() == 4 && a.size() == 4 && b[0] == 1 && b[1] == a[1] && b[2] == 1 && b[3] == 1;
      if ((b != a && !bias) || layer.outputs[0].dims != a) {
        return layerFault(file, layer, "inputs of one shape, or a bias of [1, " +
                                           (a.size() > 1 ? std::to_string(a[1]) : std::string("C")) +
                                           ", 1, 1], and an output of the first input's shape");
      }
    }
  }
  return {};
}

Status checkConverts(std::string_view file, const Graph& g, const std::vector<std::optional<ConstData>>& consts) {
  // `consts` is indexed by layer id and holds a value only for "Const" layers.
  for (const Layer& layer : g.net().layers) {
    const auto& c = consts[static_cast<std::size_t>(layer.id)];
    // Every 16-bit constant has exactly one consumer, a "Convert", so no 16-bit data reaches any
    // other operation directly.
    if (c && c->type == ElementType::F16) {
      const auto users = g.consumersOf(layer);
      if (users.size() != 1 || users.front().first->type != "Convert") {
        return layerFault(file, layer, "a 16-bit constant that feeds exactly one \"Convert\"");
      }
    }
    if (layer.type == "Convert") {
      // Conversely, every "Convert" must widen a 16-bit constant to f32 with an FP32 output, so
      // Converts appear only between 16-bit constants and their users.
      const std::string* destination = layer.dataValue("destination_type");
      const Layer* from = g.producerOf(layer, 0);
      const auto& fromConst = from ? consts[static_cast<std::size_t>(from->id)] : std::nullopt;
      if (destination == nullptr || *destination != "f32" || !fromConst || fromConst->type != ElementType::F16 ||
          layer.outputs.front().precision != "FP32") {
        return layerFault(file, layer, "a \"Convert\" from a 16-bit constant to \"f32\"");
      }
    }
  }
  return {};
}

Status checkRanges(std::string_view file, const Network& net, const std::vector<std::optional<ConstData>>& consts,
                   const NamedBytes& blob) {
  // One constant's byte range, with the first layer that named it.
  struct Placed {
    std::uint64_t offset, size;
    std::int64_t layer;
  };
  // Distinct ranges in layer id order, each kept once at its first use.
  std::vector<Placed> firstUse;
  // Exact (offset, size) pairs seen so far, so constants that share a range count once.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> seen;
  for (const Layer& layer : net.layers) {
    const auto& c = consts[static_cast<std::size_t>(layer.id)];
    if (!c) continue;
    // Cannot wrap: `readConstData` already ensured `offset + size` fits in 64 bits.
    if (c->offset + c->size > blob.bytes.size()) {
      return layerFault(file, layer, rangeText(c->offset, c->size) + " within the blob " + blob.file + " of " +
                                         std::to_string(blob.bytes.size()) + " bytes");
    }
    // A later constant that names exactly the same range shares it and adds nothing. A range of
    // the same offset but another size is a distinct entry, and the overlap check below catches
    // it.
    if (seen.emplace(std::make_pair(c->offset, c->size), layer.id).second) firstUse.push_back({c->offset, c->size, layer.id});
  }
  std::vector<Placed> byOffset = firstUse;
  // Sorted by offset, then size, so [0, 4) comes before [0, 8) and the second is caught as
  // overlapping.
  std::sort(byOffset.begin(), byOffset.end(),
            [](const Placed& a, const Placed& b) { return a.offset != b.offset ? a.offset < b.offset : a.size < b.size; });
  std::uint64_t end = 0;
  // The ranges must tile the blob end to end: (0, 8) then (8, 4) is fine, (0, 8) then (10, 2)
  // leaves a gap at 8, and (0, 8) then (4, 4) overlaps.
  for (const Placed& p : byOffset) {
    const Layer& layer = net.layers[static_cast<std::size_t>(p.layer)];
    if (p.offset < end) return layerFault(file, layer, rangeText(p.offset, p.size) + " that overlaps no other range");
    if (p.offset > end) {
      return layerFault(file, layer, "a range at offset " + std::to_string(end) + ", where the previous one ends; found " +
                                         rangeText(p.offset, p.size) + " behind a gap");
    }
    end = p.offset + p.size;
  }
  // With neither gaps nor overlaps, the last end must equal the blob size, so no bytes trail the
  // last constant.
  if (end != blob.bytes.size()) {
    return errorInFile(blob.file, "expected the constant ranges to cover its " + std::to_string(blob.bytes.size()) +
                                      " bytes, they end at " + std::to_string(end));
  }
  // Beyond tiling, the ranges must appear in first-use order: if layer 3's range starts at 8 and
  // layer 5's at 0, this loop fails at layer 3.
  std::uint64_t expected = 0;
  // The ranges placed again in their order, views into the blob: as they lie
  // end to end from 0, the pool's offsets are the blob's.
  ConstantPool contents{ConstantPool::Holding::Views};
  for (const Placed& p : firstUse) {
    const Layer& layer = net.layers[static_cast<std::size_t>(p.layer)];
    if (p.offset != expected) {
      return layerFault(file, layer, "its new range at offset " + std::to_string(expected) +
                                         " (ranges lie in the order of first use), found offset " +
                                         std::to_string(p.offset));
    }
    expected = p.offset + p.size;
    // `place` returns an earlier range without adding a new one when the bytes equal that range's
    // bytes, as the `rangeCount` test reads it. So two different ranges with equal contents are
    // rejected: equal bytes must share a single range.
    const std::size_t before = contents.rangeCount();
    const ByteRange earlier = contents.place(
        blob.bytes.subspan(static_cast<std::size_t>(p.offset), static_cast<std::size_t>(p.size)));
    if (contents.rangeCount() == before) {
      return layerFault(file, layer, "equal bytes to share one range: " + rangeText(p.offset, p.size) +
                                         " repeats the range at offset " + std::to_string(earlier.offset));
    }
  }
  return {};
}

Expected<std::vector<std::optional<ConstData>>> readConsts(std::string_view file, const Network& net) {
  // One slot per layer id, left empty for every layer that is not a "Const".
  std::vector<std::optional<ConstData>> consts(net.layers.size());
  for (const Layer& layer : net.layers) {
    if (layer.type != "Const") continue;
    // Stops at the first malformed constant, so only that one is reported.
    YAT_ASSIGN(c, readConstData(file, layer));
    consts[static_cast<std::size_t>(layer.id)] = std::move(c);
  }
  return consts;
}

using Role = ConstantRole;

// Maps the text form's description layers onto XML layers and then gives each constant a role.
// `mapLayers` must run first, because `roleOf` looks convolutions and upsamplings up in
// `descriptionOf_`, which only `mapLayers` fills. Claiming each XML layer once means that two
// description layers reading the same source are matched to distinct operations, in consumer id
// order.
class RoleFinder {
 public:
  RoleFinder(std::string_view file, const Graph& g, const TextForm& text) : file_(file), g_(g), text_(text) {}

  // Finds the counterpart of every description layer by walking both graphs
  // from the input: each layer's operations consume the counterparts of its
  // inputs. The layer order of the XML network does not matter.
  Status mapLayers() {
    // The text form's description must be present; it is dereferenced without a test.
    const netdesc::Description& d = *text_.description;
    for (const Layer& l : g_.net().layers) {
      // The first "Parameter" in id order stands for the network input of every description layer.
      if (l.type == "Parameter") {
        input_ = &l;
        break;
      }
    }
    if (input_ == nullptr) return errorInFile(file_, "expected a \"Parameter\" for the network input");
    // For each description layer, the layers that read it; a ZeroPadding2D is mapped to a "Pad"
    // only when it has a single reader of the right kind.
    readers_.assign(d.layers.size(), {});
    for (const netdesc::Layer& l : d.layers) {
      for (const netdesc::InputRef& in : l.inputs) {
        if (!in.isNetworkInput) readers_[in.target].push_back(l.layerIndex);
      }
    }
    node_.assign(d.layers.size(), nullptr);
    claimed_.assign(g_.net().layers.size(), false);
    // Layers are mapped in description order and read their inputs through `node_`. An input
    // naming a layer not yet mapped finds null there, `take` then finds nothing, and the layer is
    // reported below.
    for (const netdesc::Layer& l : d.layers) {
      YAT_ASSIGN(out, operationsOf(l));
      if (out == nullptr) {
        return errorInFile(file_, "expected the operations of description layer " + std::to_string(l.layerIndex) +
                                      " (\"[" + l.header + "]\"), wired as the text form wires it");
      }
      node_[l.layerIndex] = out;
    }
    return {};
  }

  // The convolutions and upsamplings found by mapLayers, by layer id: the
  // description layer each stands for.
  const std::map<std::int64_t, std::size_t>& descriptionLayers() const { return descriptionOf_; }

  Expected<Role> roleOf(const Layer& constant) {
    // Only the first consumer by id decides the role, and `port` here is an input position, not a
    // port id.
    const auto users = g_.consumersOf(constant);
    if (users.empty()) return layerFault(file_, constant, "a constant with a consumer");
    auto [user, port] = users.front();
    // Widened constants get their role from the Convert's consumer: a kernel at position 1 of a
    // mapped convolution, a bias at position 1 of an Add fed by a mapped convolution, or the pad
    // value at position 3 of a "Pad".
    if (user->type == "Convert") {
      const auto widened = g_.consumersOf(*user);
      if (widened.empty()) return layerFault(file_, *user, "a consumer of the widened constant");
      const auto [target, targetPort] = widened.front();
      if ((target->type == "Convolution" || target->type == "GroupConvolution") && targetPort == 1) {
        auto it = descriptionOf_.find(target->id);
        if (it == descriptionOf_.end()) return layerFault(file_, constant, "a kernel of a convolution of the text form");
        return Role{Role::Kind::Kernel, it->second, {}, 0};
      }
      if (target->type == "Add" && targetPort == 1) {
        const Layer* conv = g_.producerOf(*target, 0);
        if (conv != nullptr && (conv->type == "Convolution" || conv->type == "GroupConvolution")) {
          auto it = descriptionOf_.find(conv->id);
          if (it == descriptionOf_.end()) return layerFault(file_, constant, "a bias of a convolution of the text form");
          const std::size_t dl = it->second;
          const netdesc::Layer& l = text_.description->layers[dl];
          // A bias is accepted only for a description layer with batch normalization or a bias,
          // matching when `convolutionOf` expects an Add.
          if (!l.batchNormalize() && !l.useBias()) {
            return layerFault(file_, constant, "no bias for description layer " + std::to_string(dl) + ", which has none");
          }
          return Role{Role::Kind::Bias, dl, {}, 0};
        }
      }
      if (target->type == "Pad" && targetPort == 3) return Role{Role::Kind::PadValue, 0, {}, 0};
      return layerFault(file_, constant, "a 16-bit constant that serves as a kernel, a bias or a pad value");
    }
    // Constants fed directly, without a Convert: upsampling scales, a squeeze axis, or else a
    // constant of a padding group, which also needs the kernel size of the depthwise convolution
    // the group pads for.
    if (user->type == "Interpolate" && port == 1) {
      auto it = descriptionOf_.find(user->id);
      if (it == descriptionOf_.end()) return layerFault(file_, constant, "scales of an upsampling of the text form");
      return Role{Role::Kind::Scales, it->second, {}, 0};
    }
    if (user->type == "Squeeze" && port == 1) return Role{Role::Kind::SqueezeAxis, 0, {}, 0};
    YAT_ASSIGN(padRole, padGroupRole(constant, *user, port));
    YAT_ASSIGN(k, groupKernelSize(constant, *user));
    return Role{Role::Kind::PadGroup, 0, padRole, k};
  }

 private:
  // References to the network input resolve to the "Parameter"; others resolve to the last
  // operation already mapped for that description layer.
  const Layer* from(const netdesc::InputRef& r) const { return r.isNetworkInput ? input_ : node_[r.target]; }

  // The first unclaimed consumer of `source` that `accepts` takes, claimed.
  template <typename Accepts>
  const Layer* take(const Layer* source, Accepts accepts) {
    // A null source (an input not mapped) yields null, so a failed match propagates instead of
    // crashing.
    if (source == nullptr) return nullptr;
    // Consumers come in id order, so the lowest-id unclaimed match wins. Claiming it keeps it from
    // matching for any later description layer.
    for (const auto& [c, position] : g_.consumersOf(*source)) {
      if (!claimed_[static_cast<std::size_t>(c->id)] && accepts(*c, position)) {
        claimed_[static_cast<std::size_t>(c->id)] = true;
        return c;
      }
    }
    return nullptr;
  }

  const Layer* activation(const netdesc::Layer& l, const Layer* out) {
    // "relu6" needs a "Clamp" whose `min` and `max` are exactly "0" and "6" as strings, so "0.0"
    // does not match. Any activation other than "relu" and "relu6" adds no operation and leaves
    // `out` as the group's end.
    const std::string_view a = l.activation();
    if (a == "relu6") {
      return take(out, [](const Layer& c, std::size_t p) {
        return c.type == "Clamp" && p == 0 && c.dataValue("min") && *c.dataValue("min") == "0" &&
               c.dataValue("max") && *c.dataValue("max") == "6";
      });
    }
    if (a == "relu") return take(out, [](const Layer& c, std::size_t p) { return c.type == "ReLU" && p == 0; });
    return out;
  }

  // The last operation of a description layer's group; nullptr when the
  // network has none wired that way.
  Expected<const Layer*> operationsOf(const netdesc::Layer& l) {
    // Null returned here means no operation could be matched; `mapLayers` turns that into an error
    // naming the description layer.
    const netdesc::Description& d = *text_.description;
    const Layer* source = l.inputs.empty() ? nullptr : from(l.inputs[0]);
    switch (l.kind) {
      case netdesc::LayerKind::ZeroPadding2D: {
        const auto& readers = readers_[l.layerIndex];
        // A zero padding gets its own "Pad" only when its sole reader is a stride-2 depthwise
        // convolution. Otherwise it has no operation and passes its source through, so its readers
        // consume that source directly.
        const bool group = readers.size() == 1 && d.layers[readers[0]].kind == netdesc::LayerKind::DepthwiseConv &&
                           d.layers[readers[0]].stride() == 2;
        if (!group) return source;
        return take(source, [](const Layer& c, std::size_t p) { return c.type == "Pad" && p == 0; });
      }
      case netdesc::LayerKind::Convolutional:
      case netdesc::LayerKind::DepthwiseConv: return convolutionOf(l, source);
      case netdesc::LayerKind::Shortcut: {
        // The Add must take the first input at position 0 and the second input's last operation at
        // position 1; swapped sides do not match.
        const Layer* second = l.inputs.size() == 2 ? from(l.inputs[1]) : nullptr;
        const Layer* add = take(source, [&](const Layer& x, std::size_t p) {
          return x.type == "Add" && p == 0 && second != nullptr && g_.producerOf(x, 1) == second;
        });
        return add ? activation(l, add) : nullptr;
      }
      case netdesc::LayerKind::Relu:
        return take(source, [](const Layer& x, std::size_t p) { return x.type == "ReLU" && p == 0; });
      case netdesc::LayerKind::Upsample: {
        const Layer* up = take(source, [](const Layer& x, std::size_t p) { return x.type == "Interpolate" && p == 0; });
        // The Interpolate is recorded so that `roleOf` can tie the scales constant to this
        // description layer.
        if (up != nullptr) descriptionOf_[up->id] = l.layerIndex;
        return up;
      }
      default: return nullptr;
    }
  }

  Expected<const Layer*> convolutionOf(const netdesc::Layer& l, const Layer* source) {
    const bool depthwise = l.kind == netdesc::LayerKind::DepthwiseConv;
    // The expected kernel comes from the description: 16 filters of size 3 over a 3-channel input
    // give [16, 3, 3, 3]. A depthwise layer over 32 channels with size 3 gives [32, 1, 1, 3, 3].
    const std::int64_t c = text_.description->firstInputShape(l).channels;
    const std::int64_t k = l.size();
    const std::vector<std::int64_t> kernel =
        depthwise ? std::vector<std::int64_t>{c, 1, 1, k, k} : std::vector<std::int64_t>{l.filters(), c, k, k};
    const char* type = depthwise ? "GroupConvolution" : "Convolution";
    // Besides type and position, the kernel dims must match, which separates convolutions that
    // share one source.
    const Layer* conv = take(source, [&](const Layer& x, std::size_t p) {
      return x.type == type && p == 0 && x.inputs.size() == 2 && x.inputs[1].dims == kernel;
    });
    if (conv == nullptr) {
      return errorInFile(file_, "expected a \"" + std::string(type) + "\" with a kernel of [" + joinDims(kernel) +
                                    "] for description layer " + std::to_string(l.layerIndex));
    }
    // Recorded right away, so kernel and bias constants of this convolution can later be traced
    // back to `l.layerIndex`.
    descriptionOf_[conv->id] = l.layerIndex;
    const Layer* out = conv;
    // With batch normalization or a bias, the group continues through an Add whose second input is
    // a Convert, the widened bias. Without either, the convolution itself is followed by the
    // activation.
    if (l.batchNormalize() || l.useBias()) {
      out = take(conv, [&](const Layer& x, std::size_t p) {
        const Layer* bias = g_.producerOf(x, 1);
        return x.type == "Add" && p == 0 && bias != nullptr && bias->type == "Convert";
      });
    }
    return out ? activation(l, out) : nullptr;
  }

  Expected<PadConstRole> padGroupRole(const Layer& constant, const Layer& user, std::size_t port) const {
    // Padding-group constants are told apart by the consumer's type, the input position and, for
    // some, what feeds the consumer's first input.
    const Layer* first = g_.producerOf(user, 0);
    const std::string& t = user.type;
    if (t == "Gather" && port == 1 && first != nullptr) {
      // The first "Gather" of a shape reads the width, the second the height.
      const auto gathers = g_.consumersOf(*first);
      // `first` feeds `user`, so the list of its consumers is never empty here, and the lowest-id
      // Gather is taken as the width reader.
      return gathers.front().first->id == user.id ? PadConstRole::GatherWidthIndex : PadConstRole::GatherHeightIndex;
    }
    if (t == "Gather" && port == 2) return PadConstRole::GatherAxis;
    if (t == "Divide" && port == 1 && first != nullptr) {
      // A Divide whose first input comes from a Gather gets the minus-two role; any other Divide
      // divides by two.
      return first->type == "Gather" ? PadConstRole::DivideByMinusTwo : PadConstRole::DivideByTwo;
    }
    if (t == "Multiply" && port == 1) return PadConstRole::MultiplyByMinusTwo;
    if (t == "Add" && port == 1) return PadConstRole::KernelMinusTwo;
    if (t == "Unsqueeze" && port == 1) return PadConstRole::UnsqueezeAxis;
    // A constant on any input of a Concat is taken as zero rows.
    if (t == "Concat") return PadConstRole::ZeroRows;
    if (t == "Reshape" && port == 1 && first != nullptr) {
      return first->type == "Concat" ? PadConstRole::RowsShape : PadConstRole::FlatShape;
    }
    if (t == "StridedSlice" && port == 1) return PadConstRole::SliceBegin;
    if (t == "StridedSlice" && port == 2) return PadConstRole::SliceEnd;
    if (t == "StridedSlice" && port == 3) return PadConstRole::SliceStride;
    if (t == "Transpose" && port == 1) return PadConstRole::TransposeOrder;
    if (t == "Split" && port == 1) return PadConstRole::SplitAxis;
    return layerFault(file_, constant, "a constant with a known role, found one on input " + std::to_string(port) +
                                           " of a \"" + t + "\"");
  }

  // The kernel size of the depthwise convolution behind the "Pad" that a
  // padding-group layer leads to.
  Expected<std::int64_t> groupKernelSize(const Layer& constant, const Layer& user) {
    // Cached per consumer, so several constants feeding one layer share a single search.
    auto cached = kernelSizeOf_.find(user.id);
    if (cached != kernelSizeOf_.end()) return cached->second;
    // Depth-first search along consumer edges from `user`, stopping at the first "Pad" popped;
    // `visited` keeps shared downstream layers from being expanded twice.
    std::vector<const Layer*> frontier{&user};
    std::vector<bool> visited(g_.net().layers.size(), false);
    while (!frontier.empty()) {
      const Layer* l = frontier.back();
      frontier.pop_back();
      if (visited[static_cast<std::size_t>(l->id)]) continue;
      visited[static_cast<std::size_t>(l->id)] = true;
      if (l->type == "Pad") {
        const auto next = g_.consumersOf(*l);
        // The Pad must feed exactly one layer, a "GroupConvolution"; the last kernel dim (kernel
        // width) is the size. A first Pad that does not qualify ends the search with the error
        // below, without trying other paths.
        if (next.size() == 1 && next.front().first->type == "GroupConvolution") {
          const auto& dims = next.front().first->inputs[1].dims;
          kernelSizeOf_[user.id] = dims.back();
          return dims.back();
        }
        break;
      }
      for (const auto& [c, p] : g_.consumersOf(*l)) frontier.push_back(c);
    }
    return layerFault(file_, constant, "a padding-group constant on the way to a \"Pad\" in front of a \"GroupConvolution\"");
  }

  // The file name is copied, while `g_` and `text_` are references that must outlive the finder.
  std::string file_;
  const Graph& g_;
  const TextForm& text_;
  // XML id of each mapped Convolution, GroupConvolution or Interpolate -> index of its description
  // layer.
  std::map<std::int64_t, std::size_t> descriptionOf_;
  // Consumer layer id -> kernel size found by `groupKernelSize`.
  std::map<std::int64_t, std::int64_t> kernelSizeOf_;
  const Layer* input_ = nullptr;
  // Indexed by description layer index, so `layerIndex` values must be positions in `d.layers`.
  std::vector<std::vector<std::size_t>> readers_;  // description layers reading each one
  std::vector<const Layer*> node_;                 // each description layer's last operation
  // Per XML layer id: already matched to a description layer by `take`.
  std::vector<bool> claimed_;
};

// Everything both the fold check and the rebuild need.
struct Prepared {
  // By layer id, filled for "Const" layers only.
  std::vector<std::optional<ConstData>> consts;
  // By layer id, filled exactly where `consts` is.
  std::vector<std::optional<Role>> roles;
  std::map<std::int64_t, std::size_t> descriptionLayers;  // as RoleFinder::descriptionLayers
};

Expected<Prepared> prepare(std::string_view file, const Network& net, const TextForm& text) {
  Prepared p;
  // Constants are read first; `wire` then builds a graph that lives only in this function, and the
  // finder uses it only here, which is why the mapping is copied out.
  YAT_ASSIGN(consts, readConsts(file, net));
  p.consts = std::move(consts);
  YAT_ASSIGN(g, wire(file, net));
  RoleFinder finder(file, g, text);
  YAT_TRY(finder.mapLayers());
  p.descriptionLayers = finder.descriptionLayers();
  p.roles.resize(net.layers.size());
  for (const Layer& layer : net.layers) {
    // Every constant must get a role; the first one without gives the error.
    if (!p.consts[static_cast<std::size_t>(layer.id)]) continue;
    YAT_ASSIGN(role, finder.roleOf(layer));
    p.roles[static_cast<std::size_t>(layer.id)] = role;
  }
  return p;
}

Status checkCounts(std::string_view file, const Network& net, const Network& expected) {
  // Totals first: if layer and edge counts match, and every (type, version) the conversion wants
  // occurs equally often, then the network cannot hold any other type, since those counts already
  // sum to the total.
  if (net.layers.size() != expected.layers.size() || net.edges.size() != expected.edges.size()) {
    return errorInFile(file, "expected " + std::to_string(expected.layers.size()) + " layers and " +
                                 std::to_string(expected.edges.size()) + " edges for the text form, found " +
                                 std::to_string(net.layers.size()) + " and " + std::to_string(net.edges.size()));
  }
  std::map<std::pair<std::string, std::string>, std::size_t> want, have;
  for (const Layer& l : expected.layers) ++want[{l.type, l.version}];
  for (const Layer& l : net.layers) ++have[{l.type, l.version}];
  for (const auto& [key, count] : want) {
    const std::size_t found = have.count(key) ? have.at(key) : 0;
    if (found != count) {
      return errorInFile(file, "expected " + std::to_string(count) + " layers of type \"" + key.first + "\" " +
                                   key.second + " for the text form, found " + std::to_string(found));
    }
  }
  return {};
}

// Attributes are joined in stored order, so the same attributes in another order give a different
// text. For strides "1,1" and pads_begin "0,0" this gives `strides="1,1" pads_begin="0,0"`.
std::string dataText(const Layer& layer) {
  std::string text;
  for (const Attribute& a : layer.data) text += (text.empty() ? "" : " ") + a.name + "=\"" + a.value + "\"";
  return text.empty() ? "no `data`" : text;
}

// The settings the text form gives the operations, as the converter writes
// them: every layer's `data` matches a layer of its type in the converted
// text form, and each convolution and upsampling has the `data` of its own
// description layer's counterpart (so pads or modes cannot trade places).
Status checkOperationData(std::string_view file, const Network& net, const Network& expected, const TextForm& text,
                          const std::map<std::int64_t, std::size_t>& descriptionLayers) {
  // Per type, a multiset of the `data` texts the conversion produced; each XML layer consumes one
  // equal text, so duplicates must match in number.
  std::map<std::string, std::multiset<std::string>> unmatched;
  for (const Layer& l : expected.layers) unmatched[l.type].insert(dataText(l));
  for (const Layer& l : net.layers) {
    if (l.type == "Const") continue;  // checked range by range against the rebuilt blob
    auto& left = unmatched[l.type];
    const auto it = left.find(dataText(l));
    // A layer whose `data` text is missing from what remains fails, including a surplus layer
    // after the equal texts are used up.
    if (it == left.end()) {
      return layerFault(file, l, "a `data` that a \"" + l.type + "\" of the converted text form has, found " +
                                     dataText(l));
    }
    left.erase(it);
  }
  // The multiset check alone would let two convolutions trade their pads, so the converted network
  // is mapped by a second `RoleFinder`. Convolutions and upsamplings are then paired through their
  // shared description layer index.
  YAT_ASSIGN(expectedGraph, wire("(the converted text form)", expected));
  RoleFinder converted("(the converted text form)", expectedGraph, text);
  YAT_TRY(converted.mapLayers());
  std::map<std::size_t, std::int64_t> convertedIdOf;
  // Inverted to description layer index -> converted layer id, so both networks are looked up by
  // the same key.
  for (const auto& [id, layerIndex] : converted.descriptionLayers()) convertedIdOf[layerIndex] = id;
  for (const auto& [id, layerIndex] : descriptionLayers) {
    const Layer& have = net.layers[static_cast<std::size_t>(id)];
    const auto want = convertedIdOf.find(layerIndex);
    if (want == convertedIdOf.end()) continue;  // the counts check has already failed then
    const Layer& wanted = expected.layers[static_cast<std::size_t>(want->second)];
    // Compares the attribute lists themselves, so both order and values must match those of the
    // converted counterpart.
    if (have.data != wanted.data) {
      return layerFault(file, have, dataText(wanted) + " for description layer " + std::to_string(layerIndex) +
                                        ", found " + dataText(have));
    }
  }
  return {};
}

}  // namespace

Status checkLayout(std::string_view xmlFile, const Network& network, const NamedBytes& blob) {
  // Order matters: `checkLayers` makes ids positions and fixes port counts, which `wire`,
  // `checkShapes` and `readConsts` all index on. `checkConverts` needs the graph, and
  // `checkRanges` needs the constants.
  YAT_TRY(checkLayers(xmlFile, network));
  YAT_ASSIGN(g, wire(xmlFile, network));
  YAT_TRY(checkShapes(xmlFile, network));
  YAT_ASSIGN(consts, readConsts(xmlFile, network));
  YAT_TRY(checkConverts(xmlFile, g, consts));
  return checkRanges(xmlFile, network, consts, blob);
}

namespace {

// The stored 16-bit values of a kernel or bias against the fold computed in
// 64 bits: a value more than one unit in the last place away is no rounding
// difference but a wrong value.
Status checkAgainstFold64(std::string_view xmlFile, const Layer& layer, const ConstData& c, const Role& role,
                          const NamedBytes& blob, ConstantSource& constants) {
  // `role.descriptionLayer` selects which layer's 64-bit fold to read; kernels compare with its
  // kernel values, biases with its bias values.
  YAT_ASSIGN(fold, constants.fold64(role.descriptionLayer));
  const std::vector<double>& values = role.kind == Role::Kind::Kernel ? fold->kernel : fold->bias;
  // The stored range must hold exactly 2 bytes per folded value.
  if (c.size != 2 * values.size()) {
    return layerFault(xmlFile, layer, std::to_string(values.size()) + " values for the " + roleText(role));
  }
  const ByteCursor cursor(blob.file, blob.bytes);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values are read little-endian, 2 bytes apart from the constant's offset; the cursor reports
    // a read outside the blob as an error.
    YAT_ASSIGN(stored, cursor.u16leAt(c.offset + 2 * i, "a 16-bit value of the " + roleText(role)));
    const std::uint16_t wide = doubleToHalfBits(values[i]);
    // The 64-bit fold is rounded to 16 bits and compared by distance in units in the last place.
    // Adjacent 16-bit values are one unit apart and pass; anything further fails at the first such
    // index.
    if (halfUlpDistance(stored, wide) > 1) {
      return layerFault(xmlFile, layer, "value " + std::to_string(i) + " of the " + roleText(role) +
                                            " within one unit in the last place of the 64-bit fold " +
                                            std::to_string(halfBitsToFloat(wide)) + ", found " +
                                            std::to_string(halfBitsToFloat(stored)));
    }
  }
  return {};
}

// Every kernel and bias whose stored bytes differ from the 32-bit fold is
// judged against the 64-bit fold; equal bytes need no second fold.
Status checkFold64(std::string_view xmlFile, const Network& network, const NamedBytes& blob, const Prepared& p,
                   ConstantSource& constants) {
  for (const Layer& layer : network.layers) {
    const auto& role = p.roles[static_cast<std::size_t>(layer.id)];
    // Only kernels and biases have folds; every other role is skipped.
    if (!role || (role->kind != Role::Kind::Kernel && role->kind != Role::Kind::Bias)) continue;
    const ConstData& c = *p.consts[static_cast<std::size_t>(layer.id)];
    YAT_ASSIGN(rebuilt, constants.constantBytes(*role));
    const auto stored = blob.bytes.subspan(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.size));
    // Bytes that already equal the rebuild skip the second fold; a difference is judged here
    // first, so a value off by more than one unit gets a message naming its index.
    if (sameBytes(rebuilt, stored)) continue;
    YAT_TRY(checkAgainstFold64(xmlFile, layer, c, *role, blob, constants));
  }
  return {};
}

struct Rebuilt {
  // Holds views, so the `ConstantSource` must outlive this struct.
  ConstantPool pool{ConstantPool::Holding::Views};  // of the ConstantSource's bytes
  // Only ranges that grew the pool, used to say which constant owns a differing byte.
  std::vector<std::pair<ByteRange, std::int64_t>> placed;  // new ranges and the layer that placed each
  // Every constant's range, whether new or shared with earlier equal bytes.
  std::vector<std::optional<ByteRange>> ranges;            // by layer id
};

// The blob rebuilt from the text form: each constant's bytes from its role,
// in id order, equal bytes sharing the range that first held them.
Expected<Rebuilt> rebuildBlob(std::string_view xmlFile, const Network& network, const Prepared& p,
                              ConstantSource& constants) {
  Rebuilt r;
  // Empty for layers without a role, that is, every non-constant layer.
  r.ranges.resize(network.layers.size());
  for (const Layer& layer : network.layers) {
    const auto& role = p.roles[static_cast<std::size_t>(layer.id)];
    if (!role) continue;
    YAT_ASSIGN(bytes, constants.constantBytes(*role));
    const ConstData& c = *p.consts[static_cast<std::size_t>(layer.id)];
    if (bytes.size() != c.size) {
      return layerFault(xmlFile, layer, std::to_string(bytes.size()) + " bytes for the " + roleText(*role) +
                                            ", found a `size` of " + std::to_string(c.size));
    }
    // Layers are handled in id order, so ranges are laid out in first-use order. If layers 4 and 9
    // rebuild the same 8 bytes, layer 4 grows the pool, while layer 9 gets the same range without
    // growing it and is not added to `placed`.
    const std::uint64_t before = r.pool.size();
    const ByteRange range = r.pool.place(bytes);
    if (r.pool.size() != before) r.placed.push_back({range, layer.id});
    r.ranges[static_cast<std::size_t>(layer.id)] = range;
  }
  return r;
}

Status compareRebuilt(std::string_view xmlFile, const Network& network, const NamedBytes& blob, const Prepared& p,
                      const Rebuilt& r) {
  // The first byte that differs, piece by piece.
  std::uint64_t at = 0;
  // Offset of the first byte where the rebuilt pool and the blob disagree, if any.
  std::optional<std::uint64_t> differs;
  for (const auto& piece : r.pool.pieces()) {
    // `at` advances only over pieces that fit wholly inside the blob, so it never exceeds the blob
    // size and this subtraction cannot wrap.
    const std::size_t common = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), blob.bytes.size() - at));
    const auto stored = blob.bytes.subspan(static_cast<std::size_t>(at), common);
    if (common == piece.size() && sameBytes(piece, stored)) {  // the usual case, compared in words
      at += piece.size();
      continue;
    }
    const auto m = std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(common), stored.begin());
    // A piece longer than what is left of the blob differs at the blob's end if its common part
    // matched: with a 100-byte blob, `at` 96 and an 8-byte piece, equal first 4 bytes give offset
    // 100.
    if (m.first != piece.begin() + static_cast<std::ptrdiff_t>(common) || common != piece.size()) {
      differs = at + static_cast<std::uint64_t>(m.first - piece.begin());
      break;
    }
    at += piece.size();
  }
  // A pool shorter than the blob differs where the pool ends: a 96-byte pool against a 100-byte
  // blob reports offset 96.
  if (!differs && r.pool.size() != blob.bytes.size()) differs = std::min<std::uint64_t>(r.pool.size(), blob.bytes.size());
  if (differs) {
    // The difference is blamed on the new range that contains it. Bytes past every range (a blob
    // longer than the rebuild) fall through to the size message.
    for (const auto& [range, id] : r.placed) {
      if (*differs >= range.offset && *differs < range.end()) {
        return errorAtOffset(blob.file, *differs,
                             "the bytes rebuilt from the text form in " + rangeText(range.offset, range.size) +
                                 ", the " + roleText(*p.roles[static_cast<std::size_t>(id)]) + " (layer " +
                                 std::to_string(id) + ")");
      }
    }
    return errorAtOffset(blob.file, *differs, std::to_string(r.pool.size()) +
                                                  " bytes rebuilt from the text form, found " +
                                                  std::to_string(blob.bytes.size()));
  }
  // Same bytes; every constant must also name the range the rebuild gives it.
  for (const Layer& layer : network.layers) {
    // Equal bytes alone do not prove each constant points at its own range, since it might name
    // another range holding the same bytes, so offsets and sizes are checked as well.
    const auto& range = r.ranges[static_cast<std::size_t>(layer.id)];
    if (!range) continue;
    const ConstData& c = *p.consts[static_cast<std::size_t>(layer.id)];
    if (c.offset != range->offset || c.size != range->size) {
      return layerFault(xmlFile, layer,
                        rangeText(range->offset, range->size) + " as rebuilt, found " + rangeText(c.offset, c.size));
    }
  }
  return {};
}

Status checkAgainstTextForm(std::string_view xmlFile, const Network& network, const NamedBytes& blob,
                            const TextForm& text, ConstantSource& constants) {
  // The same `ConstantSource` drives both the conversion and the rebuild below.
  YAT_ASSIGN(expected,
             convertNetwork(*text.description, *text.blocks, text.weights.file, text.weights.bytes, constants));
  // Rule and count checks come before `prepare`, so a network of the wrong make-up fails with
  // those messages instead of one about a missing match.
  YAT_TRY(checkNetworkRules(xmlFile, network, expected));
  YAT_TRY(checkCounts(xmlFile, network, expected));
  YAT_ASSIGN(p, prepare(xmlFile, network, text));
  YAT_TRY(checkOperationData(xmlFile, network, expected, text, p.descriptionLayers));
  // Runs before the exact comparison, so a value far from the 64-bit fold is reported by value and
  // index instead of only by byte offset.
  YAT_TRY(checkFold64(xmlFile, network, blob, p, constants));
  YAT_ASSIGN(rebuilt, rebuildBlob(xmlFile, network, p, constants));
  return compareRebuilt(xmlFile, network, blob, p, rebuilt);
}

}  // namespace

Status checkFold64(std::string_view xmlFile, const Network& network, const NamedBytes& blob, const TextForm& text) {
  // Unlike the private variant, this checks every kernel and bias against the 64-bit fold whether
  // or not its bytes equal the 32-bit rebuild, and runs no layout checks first.
  YAT_ASSIGN(p, prepare(xmlFile, network, text));
  ConstantSource constants(*text.description, *text.blocks, text.weights.file, text.weights.bytes);
  for (const Layer& layer : network.layers) {
    const auto& role = p.roles[static_cast<std::size_t>(layer.id)];
    if (!role || (role->kind != Role::Kind::Kernel && role->kind != Role::Kind::Bias)) continue;
    YAT_TRY(checkAgainstFold64(xmlFile, layer, *p.consts[static_cast<std::size_t>(layer.id)], *role, blob, constants));
  }
  return {};
}

Status checkAgainstTextForm(std::string_view xmlFile, const Network& network, const NamedBytes& blob,
                            const TextForm& text) {
  // The `ConstantSource` lives only for this call, which covers the lifetime of the rebuilt pool's
  // views.
  ConstantSource constants(*text.description, *text.blocks, text.weights.file, text.weights.bytes);
  return checkAgainstTextForm(xmlFile, network, blob, text, constants);
}

Status checkIrPair(const NamedBytes& xml, const NamedBytes& blob, const TextForm& text) {
  // The XML bytes are viewed as characters without copying, so `xml` must outlive the parsed
  // network's use here.
  const std::string_view xmlText(reinterpret_cast<const char*>(xml.bytes.data()), xml.bytes.size());
  // Text rules run before parsing, then layout checks before the text-form comparison; each step
  // assumes the ones before it passed.
  YAT_TRY(checkXmlText(xml.file, xmlText));
  YAT_ASSIGN(network, readIrXml(xml.file, xmlText));
  YAT_TRY(checkLayout(xml.file, network, blob));
  return checkAgainstTextForm(xml.file, network, blob, text);
}

}  // namespace yat::irxml
