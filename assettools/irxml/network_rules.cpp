/*
 * Checks the format rules a converted IR network must keep beyond its computation, returning the
 * first fault as an error that names the file, the line where one is known and, for layer faults,
 * the layer id. checkNetworkRules first compares the network's name and run-time information with
 * the expected network. It then builds a Wiring index of producers and consumers from the edges
 * once and hands it to the per-layer checks of `data` attributes, port precisions, run-time
 * information and the named ends of the graph. Edge order is checked last. Each check stops at its
 * first mismatch, so a network with several faults reports only the earliest one in this order.
 */
#include "irxml/network_rules.h"

#include <optional>
#include <string>
#include <vector>

#include "irxml/ir_names.h"
#include "irxml/ir_ops.h"

namespace yat::irxml {
namespace {

Error faultAt(std::string_view file, std::size_t line, std::string_view what) {
  return line != 0 ? errorAtLine(file, line, what) : errorInFile(file, "expected " + std::string(what));
}

// "file:line: layer 7: expected ...", `what` holding the "expected".
Error layerFault(std::string_view file, std::size_t line, const Layer& layer, std::string_view what) {
  const std::size_t at = line != 0 ? line : layer.line;
  const std::string where = at != 0 ? std::string(file) + ":" + std::to_string(at) : std::string(file);
  return addContext(where, Error{"layer " + std::to_string(layer.id) + ": " + std::string(what)});
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The producer of every input port and the consumers of every layer, from
// edges already checked to join existing ports.
struct Wiring {
  // Both tables are indexed by position in `layers`, and producerOf reaches them through
  // `layer.id`, so ids must equal positions. Edges naming a layer outside the list are skipped
  // silently.
  explicit Wiring(const Network& net) : producer(net.layers.size()), consumers(net.layers.size()) {
    for (const Edge& e : net.edges) {
      const auto from = static_cast<std::size_t>(e.fromLayer);
      const auto to = static_cast<std::size_t>(e.toLayer);
      if (from >= net.layers.size() || to >= net.layers.size()) continue;
      const Layer& target = net.layers[to];
      // The edge's port id is matched against each input's id, but the slot filled is the input's
      // position i, so producerOf and the consumer pairs speak of positions, not port ids.
      for (std::size_t i = 0; i < target.inputs.size(); ++i) {
        if (target.inputs[i].id != e.toPort) continue;
        // Grows only as far as the highest input wired so far; inputs left unwired stay null.
        if (producer[to].size() <= i) producer[to].resize(i + 1, nullptr);
        producer[to][i] = &net.layers[from];
        consumers[from].push_back({&target, i});
      }
    }
  }
  const Layer* producerOf(const Layer& layer, std::size_t index) const {
    const auto& p = producer[static_cast<std::size_t>(layer.id)];
    // An index past the recorded inputs gives null, and so does an input that no edge reached.
    return index < p.size() ? p[index] : nullptr;
  }
  std::vector<std::vector<const Layer*>> producer;
  std::vector<std::vector<std::pair<const Layer*, std::size_t>>> consumers;
};

Status checkNet(std::string_view file, const Network& net, const Network& expected) {
  if (net.name != expected.name) {
    return faultAt(file, net.line, "<net> named " + quoted(expected.name) + ", found " + quoted(net.name));
  }
  // The run-time information, entry by entry and level by level.
  struct Walk {
    std::string_view file;
    // Walks both lists in step and recurses into children. A missing entry is reported at the
    // parent's line, a wrong name or value at the entry found, and a surplus entry at the first
    // one past the expected count. Values compare as optionals, so a present value and an absent
    // one always differ.
    Status compare(const std::vector<RtNode>& have, const std::vector<RtNode>& want, std::size_t parentLine,
                   const std::string& where) const {
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (i >= have.size()) {
          return faultAt(file, parentLine, "<" + want[i].name + "> next in " + where + ", found nothing");
        }
        const RtNode& h = have[i];
        const RtNode& w = want[i];
        if (h.name != w.name) return faultAt(file, h.line, "<" + w.name + "> next in " + where + ", found <" + h.name + ">");
        if (h.value != w.value) {
          return faultAt(file, h.line, "<" + w.name + "> with " + (w.value ? "value " + quoted(*w.value) : "no value") +
                                           ", found " + (h.value ? "value " + quoted(*h.value) : "no value"));
        }
        YAT_TRY(compare(h.children, w.children, h.line, "<" + w.name + ">"));
      }
      if (have.size() > want.size()) {
        return faultAt(file, have[want.size()].line, "nothing more in " + where + ", found <" + have[want.size()].name + ">");
      }
      return {};
    }
  };
  return Walk{file}.compare(net.rtInfo, expected.rtInfo, net.rtInfoLine, "the network's <rt_info>");
}

// Dimension lists and how each is spelt.
std::optional<std::string_view> dimsSeparator(const Layer& layer, std::string_view attribute) {
  // The "Parameter" shape is spelt without spaces ("1,3,160,256") and every other list with ", "
  // ("32, 3, 3, 3"); attributes not named here are not treated as dimension lists.
  if (attribute == "shape") return layer.type == "Parameter" ? "," : ", ";
  if (attribute == "strides" || attribute == "dilations" || attribute == "pads_begin" || attribute == "pads_end") {
    return ", ";
  }
  return std::nullopt;
}

Status checkData(std::string_view file, const Layer& layer) {
  const auto op = findOp(layer.type, layer.version);
  if (!op) return {};  // checkLayout names unknown operations
  std::string have;
  // Joins the attribute names with single spaces, so their order counts: "strides pads_begin"
  // differs from "pads_begin strides".
  for (const Attribute& a : layer.data) have += (have.empty() ? "" : " ") + a.name;
  // The second clause catches a `data` element that is present, even if empty, on an operation
  // that takes none; the name comparison alone would miss it because both sides are empty.
  if (have != op->data || (op->data.empty() && layer.dataLine != 0)) {
    const std::string wanted = op->data.empty() ? std::string("no <data>") : "`data` attributes " + std::string(op->data);
    return layerFault(file, layer.dataLine, layer,
                      "expected " + wanted + " in this order for a " + quoted(layer.type) + ", found " +
                          (layer.dataLine == 0 ? std::string("no <data>") : have.empty() ? std::string("none") : have));
  }
  for (const Attribute& a : layer.data) {
    const auto separator = dimsSeparator(layer, a.name);
    if (!separator) continue;
    const auto dims = parseDims(a.value);
    // Parsing and joining again must give back the exact text. For example, "2,2" for strides
    // fails because it rejoins as "2, 2", and a value that does not parse fails as well.
    if (!dims || joinDims(*dims, *separator) != a.value) {
      return layerFault(file, layer.dataLine, layer,
                        "expected `" + a.name + "` as numbers separated by " + quoted(*separator) + ", found " +
                            quoted(a.value));
    }
  }
  return {};
}

// The precision each port must have.
std::string_view wantedPrecision(const Layer& layer, bool input, std::size_t index) {
  // Works by position: `index` counts within the input or output list, not port ids. For a "Pad",
  // inputs 1 and 2 (begins and ends) are 64-bit, while input 0, the pad value at 3 and the output
  // stay "FP32"; a "Squeeze" has its axis at input 1.
  const std::string& t = layer.type;
  if (t == "Convert") return input ? "FP16" : "FP32";
  if (t == "ShapeOf") return input ? "FP32" : "I64";
  if (t == "Gather" || t == "Divide" || t == "Multiply" || t == "Subtract" || t == "Unsqueeze" || t == "Concat" ||
      t == "Reshape" || t == "StridedSlice" || t == "Transpose" || t == "Split") {
    return "I64";
  }
  if (t == "Pad") return input && (index == 1 || index == 2) ? "I64" : "FP32";
  if (t == "Squeeze") return input && index == 1 ? "I64" : "FP32";
  return "FP32";
}

Status checkPorts(std::string_view file, const Layer& layer, const Wiring& w) {
  if (layer.type == "Const") return {};  // checkLayout ties its port to its `element_type`
  if (layer.type == "Add") {
    // A bias or a sum on the map, or an integer addition of a padding group
    // (behind its "Multiply").
    const Layer* first = w.producerOf(layer, 0);
    // The group's "Add" takes the "Multiply" as its first input, so a "Multiply" there marks the
    // integer case; any other producer, or none, means "FP32". Every input and output must then
    // carry that one precision.
    const std::string_view want = first != nullptr && first->type == "Multiply" ? "I64" : "FP32";
    for (const auto* ports : {&layer.inputs, &layer.outputs}) {
      for (const Port& p : *ports) {
        if (p.precision != want) {
          return layerFault(file, p.line, layer, "expected port " + std::to_string(p.id) + " of precision " +
                                                     quoted(want) + ", found " + quoted(p.precision));
        }
      }
    }
    return {};
  }
  for (int side = 0; side < 2; ++side) {
    const auto& ports = side == 0 ? layer.inputs : layer.outputs;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const std::string_view want = wantedPrecision(layer, side == 0, i);
      if (ports[i].precision != want) {
        return layerFault(file, ports[i].line, layer,
                          "expected port " + std::to_string(ports[i].id) + " of a " + quoted(layer.type) +
                              " of precision " + quoted(want) + ", found " + quoted(ports[i].precision));
      }
    }
  }
  return {};
}

// Entries are name, version and value. A "Const" gets "precise" unless it is 16-bit, has no
// `element_type`, or feeds input 1 of some "Squeeze"; types other than "Convert", "Parameter" and
// "Const" expect none.
std::vector<RtAttribute> wantedRtInfo(const Layer& layer, const Wiring& w) {
  if (layer.type == "Convert") return {{"decompression", "0", std::nullopt}};
  if (layer.type == "Parameter") return {{"old_api_map_element_type", "0", "f16"}};
  if (layer.type != "Const") return {};
  const std::string* type = layer.dataValue("element_type");
  if (type == nullptr || *type == "f16") return {};
  for (const auto& [user, index] : w.consumers[static_cast<std::size_t>(layer.id)]) {
    if (user->type == "Squeeze" && index == 1) return {};
  }
  return {{"precise", "0", std::nullopt}};
}

std::string rtText(const std::vector<RtAttribute>& list) {
  if (list.empty()) return "none";
  std::string text;
  for (const RtAttribute& a : list) {
    text += (text.empty() ? "" : ", ") + quoted(a.name) + " version " + quoted(a.version) +
            (a.value ? " value " + quoted(*a.value) : "");
  }
  return text;
}

Status checkRtInfo(std::string_view file, const Layer& layer, const Wiring& w) {
  const std::vector<RtAttribute> want = wantedRtInfo(layer, w);
  // The whole list must match, order included, so an extra or reordered entry fails just as a
  // missing one does.
  if (layer.rtInfo == want) return {};
  // Points at the first run-time entry, or at the layer itself when it has none.
  const std::size_t line = layer.rtInfo.empty() ? layer.line : layer.rtInfo.front().line;
  return layerFault(file, line, layer,
                    "expected run-time information " + rtText(want) + " on a " + quoted(layer.type) + ", found " +
                        rtText(layer.rtInfo));
}

Status checkName(std::string_view file, const Layer& layer, std::string_view want) {
  if (layer.name != want) {
    return layerFault(file, layer.line, layer,
                      "expected the " + quoted(layer.type) + " named " + quoted(want) + ", found " + quoted(layer.name));
  }
  return {};
}

Status checkTensorName(std::string_view file, const Layer& layer, std::string_view want) {
  const Port& out = layer.outputs.front();
  if (out.names != want) {
    return layerFault(file, out.line, layer, "expected the tensor name " + quoted(want) + ", found " + quoted(out.names));
  }
  return {};
}

Status checkEnds(std::string_view file, const Layer& layer, const Wiring& w) {
  if (layer.type == "Parameter") {
    // The input must come first, at id 0, and carry the expected name both as layer name and as
    // tensor name.
    if (layer.id != 0) return layerFault(file, layer.line, layer, "expected the \"Parameter\" as layer 0");
    YAT_TRY(checkName(file, layer, names::kInput));
    return checkTensorName(file, layer, names::kInput);
  }
  if (layer.type == "Squeeze") {
    YAT_TRY(checkName(file, layer, names::kOutput));
    YAT_TRY(checkTensorName(file, layer, names::kOutput));
    const auto& map = layer.inputs[0].dims;
    const auto& axis = layer.inputs[1].dims;
    const auto& out = layer.outputs[0].dims;
    // Example: a map [1, 1, 160, 256] with axis [1] must give [1, 160, 256]. The size test runs
    // first, so map[1] is read only on a four-entry list.
    if (map.size() != 4 || map[1] != 1 || axis != std::vector<std::int64_t>{1} ||
        out != std::vector<std::int64_t>{map[0], map[2], map[3]}) {
      return layerFault(file, layer.outputs[0].line, layer,
                        "expected a map of one channel [N, 1, H, W] on port 0, the axis [1] on port 1 and [N, H, W] "
                        "out, found [" + joinDims(map) + "], [" + joinDims(axis) + "] and [" + joinDims(out) + "]");
    }
    return {};
  }
  if (layer.type == "Result") {
    YAT_TRY(checkName(file, layer, names::kResult));
    const Layer* from = w.producerOf(layer, 0);
    // The "Result" must be fed by a "Squeeze" and keep its dims unchanged; an unwired input gives
    // null and fails here.
    if (from == nullptr || from->type != "Squeeze" || layer.inputs[0].dims != from->outputs[0].dims) {
      return layerFault(file, layer.inputs[0].line, layer, "expected the \"Result\" to take the \"Squeeze\" output as it is");
    }
    return {};
  }
  if (layer.type == "Convert") {
    const Layer* from = w.producerOf(layer, 0);
    // A "Convert" with no producer is passed over. Otherwise the fault is placed on the constant's
    // line and layer, not on the "Convert".
    if (from != nullptr && from->name != layer.name + "_compressed") {
      return layerFault(file, from->line, *from,
                        "expected the constant of \"Convert\" " + quoted(layer.name) + " named " +
                            quoted(layer.name + "_compressed") + ", found " + quoted(from->name));
    }
  }
  return {};
}

}  // namespace

Status checkNetworkRules(std::string_view file, const Network& network, const Network& expected) {
  YAT_TRY(checkNet(file, network, expected));
  // Built once, after checkNet, for all layers; the per-layer checks only read it.
  const Wiring w(network);
  // For each layer the four checks run in this order, and the first fault ends the whole check.
  for (const Layer& layer : network.layers) {
    YAT_TRY(checkData(file, layer));
    YAT_TRY(checkPorts(file, layer, w));
    YAT_TRY(checkRtInfo(file, layer, w));
    YAT_TRY(checkEnds(file, layer, w));
  }
  // Equal `from-layer` values may follow each other; only a step down fails, so 3, 3, 5 passes
  // while 5 then 4 fails. Fewer than two edges always pass.
  for (std::size_t i = 1; i < network.edges.size(); ++i) {
    const Edge& e = network.edges[i];
    if (e.fromLayer < network.edges[i - 1].fromLayer) {
      return faultAt(file, e.line, "edges grouped by ascending `from-layer`, found " + std::to_string(e.fromLayer) +
                                       " behind " + std::to_string(network.edges[i - 1].fromLayer));
    }
  }
  return {};
}

}  // namespace yat::irxml
