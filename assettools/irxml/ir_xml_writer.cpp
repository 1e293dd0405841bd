/*
 * Serializes a Network into XML text by building a pugixml document and saving it, indented with
 * tabs, through a writer that turns each LF into CR LF. Elements are appended in the order the
 * reader demands: layers, edges and rt_info under <net>, and data, rt_info, input and output
 * within a layer. Each part of a layer is omitted when empty, which the reader's optional-children
 * rules allow; <edges> and the net's <rt_info> are always written.
 */
#include "irxml/ir_xml_writer.h"

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace yat::irxml {
namespace {

// pugixml ends lines with LF; the format's files end them with CR LF.
class CrLfWriter : public pugi::xml_writer {
 public:
  explicit CrLfWriter(std::string& out) : out_(out) {}
  // Line by line, not character by character.
  void write(const void* data, size_t size) override {
    std::string_view text(static_cast<const char*>(data), size);
    // Chunks from pugixml are split at each LF; text after the last LF is appended as is and
    // finished by a later call.
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n')) {
      out_.append(text.substr(0, lf)).append("\r\n");
      text.remove_prefix(lf + 1);
    }
    out_.append(text);
  }

 private:
  std::string& out_;
};

void appendPort(pugi::xml_node parent, const Port& port) {
  pugi::xml_node node = parent.append_child("port");
  node.append_attribute("id").set_value(std::to_string(port.id).c_str());
  node.append_attribute("precision").set_value(port.precision.c_str());
  // An empty names string is left out rather than written as names="", and the reader reads a
  // missing names attribute as empty.
  if (!port.names.empty()) node.append_attribute("names").set_value(port.names.c_str());
  for (std::int64_t d : port.dims) {
    node.append_child("dim").append_child(pugi::node_pcdata).set_value(std::to_string(d).c_str());
  }
}

void appendRtNode(pugi::xml_node parent, const RtNode& rt) {
  pugi::xml_node node = parent.append_child(rt.name.c_str());
  // The element is named after the node, and its value, if any, is its only attribute, matching
  // what the reader's rtNode accepts.
  if (rt.value) node.append_attribute("value").set_value(rt.value->c_str());
  for (const RtNode& child : rt.children) appendRtNode(node, child);
}

void appendLayer(pugi::xml_node layers, const Layer& layer) {
  pugi::xml_node node = layers.append_child("layer");
  node.append_attribute("id").set_value(std::to_string(layer.id).c_str());
  node.append_attribute("name").set_value(layer.name.c_str());
  node.append_attribute("type").set_value(layer.type.c_str());
  node.append_attribute("version").set_value(layer.version.c_str());
  // Attributes are written in the vector's order, which the exact layout in the tests relies on.
  if (!layer.data.empty()) {
    pugi::xml_node data = node.append_child("data");
    for (const Attribute& a : layer.data) data.append_attribute(a.name.c_str()).set_value(a.value.c_str());
  }
  if (!layer.rtInfo.empty()) {
    pugi::xml_node rt = node.append_child("rt_info");
    for (const RtAttribute& a : layer.rtInfo) {
      pugi::xml_node attr = rt.append_child("attribute");
      attr.append_attribute("name").set_value(a.name.c_str());
      attr.append_attribute("version").set_value(a.version.c_str());
      if (a.value) attr.append_attribute("value").set_value(a.value->c_str());
    }
  }
  if (!layer.inputs.empty()) {
    pugi::xml_node in = node.append_child("input");
    for (const Port& p : layer.inputs) appendPort(in, p);
  }
  if (!layer.outputs.empty()) {
    pugi::xml_node out = node.append_child("output");
    for (const Port& p : layer.outputs) appendPort(out, p);
  }
}

}  // namespace

std::string writeIrXml(const Network& network) {
  pugi::xml_document doc;
  pugi::xml_node net = doc.append_child("net");
  net.append_attribute("name").set_value(network.name.c_str());
  net.append_attribute("version").set_value(network.version.c_str());
  pugi::xml_node layers = net.append_child("layers");
  for (const Layer& layer : network.layers) appendLayer(layers, layer);
  pugi::xml_node edges = net.append_child("edges");
  for (const Edge& e : network.edges) {
    pugi::xml_node edge = edges.append_child("edge");
    edge.append_attribute("from-layer").set_value(std::to_string(e.fromLayer).c_str());
    edge.append_attribute("from-port").set_value(std::to_string(e.fromPort).c_str());
    edge.append_attribute("to-layer").set_value(std::to_string(e.toLayer).c_str());
    edge.append_attribute("to-port").set_value(std::to_string(e.toPort).c_str());
  }
  // Written even when empty, since the reader requires <rt_info> as the third child of <net>.
  pugi::xml_node rt = net.append_child("rt_info");
  for (const RtNode& node : network.rtInfo) appendRtNode(rt, node);

  std::string out;
  CrLfWriter writer(out);
  // format_indent without format_no_declaration makes pugixml prepend the <?xml version="1.0"?>
  // line.
  doc.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
  return out;
}

}  // namespace yat::irxml
