/*
 * Builds a network one layer at a time. add gives each layer the next id and numbers its input
 * ports from 0, with the output ports after them. It records one edge per input from an earlier
 * layer's output, so edges always point forward. constant places the bytes in the pool, which
 * makes equal bytes share a range, and wraps them in a Const layer. compressedConstant pairs a
 * 16-bit Const with a Convert to 32 bits. takeNetwork, called once at the end, sorts the edges by
 * source and hands over the network.
 */
#include "irxml/graph_builder.h"

#include <algorithm>
#include <utility>

namespace yat::irxml {

std::int64_t GraphBuilder::add(std::string name, std::string type, std::string version,
                               std::vector<Attribute> data, std::vector<RtAttribute> rtInfo,
                               const std::vector<TensorRef>& inputs, std::vector<NewOutput> outputs) {
  Layer layer;
  // The id is the current count, so ids equal positions in layers.
  layer.id = static_cast<std::int64_t>(network_.layers.size());
  layer.name = std::move(name);
  layer.type = std::move(type);
  layer.version = std::move(version);
  layer.data = std::move(data);
  layer.rtInfo = std::move(rtInfo);
  // One counter serves inputs and outputs: a layer with two inputs has ports 0 and 1 and its first
  // output is port 2.
  std::uint32_t portId = 0;
  for (const TensorRef& in : inputs) {
    layer.inputs.push_back({portId, in.precision, "", in.dims});
    network_.edges.push_back({in.layer, in.port, layer.id, portId});
    ++portId;
  }
  for (NewOutput& out : outputs) {
    layer.outputs.push_back({portId++, std::move(out.precision), std::move(out.names), std::move(out.dims)});
  }
  network_.layers.push_back(std::move(layer));
  return network_.layers.back().id;
}

TensorRef GraphBuilder::output(std::int64_t layer, std::size_t index) const {
  // index picks an entry of outputs, not a port id; the port id returned is the one stored at that
  // position.
  const Port& p = network_.layers[static_cast<std::size_t>(layer)].outputs[index];
  return {layer, p.id, p.precision, p.dims};
}

TensorRef GraphBuilder::constant(std::string name, ElementType type, std::vector<std::int64_t> dims,
                                 std::span<const std::uint8_t> bytes, std::vector<RtAttribute> rtInfo,
                                 std::string names) {
  // The pool may return an earlier range when the same bytes were placed before, so offset and
  // size can repeat across Const layers.
  const ByteRange range = pool_.place(bytes);
  std::vector<Attribute> data{{"element_type", std::string(elementTypeName(type))},
                              {"shape", joinDims(dims)},
                              {"offset", std::to_string(range.offset)},
                              {"size", std::to_string(range.size)}};
  const std::int64_t id = add(std::move(name), "Const", "opset1", std::move(data), std::move(rtInfo), {},
                              {{std::string(portPrecision(type)), std::move(dims), std::move(names)}});
  return output(id);
}

TensorRef GraphBuilder::compressedConstant(const std::string& name, std::vector<std::int64_t> dims,
                                           std::span<const std::uint8_t> halfBytes, std::string names) {
  // The Const gets empty tensor names; the caller's names go on the Convert output, the tensor
  // that later layers read.
  TensorRef stored = constant(name + "_compressed", ElementType::F16, dims, halfBytes, {}, "");
  const std::int64_t convert =
      add(name, "Convert", "opset1", {{"destination_type", "f32"}}, {{"decompression", "0", std::nullopt}},
          {stored}, {{"FP32", std::move(dims), std::move(names)}});
  return output(convert);
}

Network GraphBuilder::takeNetwork() {
  // The sort is stable, so edges from one source keep their add order; network_ is moved from
  // afterwards, so nothing should be added after this call.
  std::stable_sort(network_.edges.begin(), network_.edges.end(),
                   [](const Edge& a, const Edge& b) { return a.fromLayer < b.fromLayer; });
  return std::move(network_);
}

}  // namespace yat::irxml
