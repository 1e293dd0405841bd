/*
 * Turns the XML text into a Network by walking the pugixml tree strictly: each element must carry
 * exactly the expected attributes in the expected order and only the expected children. Any
 * deviation becomes an error carrying the file name and the 1-based line. Reader builds a table of
 * newline offsets once from the text, which lineAt uses to turn pugixml's byte offsets into lines.
 * network() parses the text and checks <net>, then hands <layers>, <edges> and <rt_info> in turn
 * to readLayers, readEdges and readRtInfo, which descend through layer, ports, port and rtNode.
 */
#include "irxml/ir_xml_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <pugixml.hpp>

namespace yat::irxml {
namespace {

class Reader {
 public:
  // Records the offset of every '\n'; CR LF files count the same, since only the LF is looked at.
  Reader(std::string_view file, std::string_view text) : file_(file), text_(text) {
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') lineEnds_.push_back(i);
    }
  }

  // Lines from 1; 0 when pugixml knows no offset.
  std::size_t lineAt(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    const auto it = std::lower_bound(lineEnds_.begin(), lineEnds_.end(), static_cast<std::size_t>(offset));
    return 1 + static_cast<std::size_t>(it - lineEnds_.begin());
  }
  std::size_t lineOf(pugi::xml_node node) const { return lineAt(node.offset_debug()); }
  Error fail(pugi::xml_node node, std::string_view expected) const {
    return errorAtLine(file_, lineOf(node), expected);
  }

  // The element's attributes are `names` in this order, the last one
  // optional when `lastOptional`; no others.
  Status attributes(pugi::xml_node node, std::initializer_list<const char*> names, bool lastOptional = false) const {
    std::string found, wanted;
    std::size_t count = 0;
    // match stays true only while each attribute equals the name at the same position; attributes
    // beyond the list make it false.
    bool match = true;
    auto it = names.begin();
    for (pugi::xml_attribute a : node.attributes()) {
      found += (found.empty() ? "" : ", ") + std::string(a.name());
      match = match && it != names.end() && std::strcmp(a.name(), *it) == 0;
      if (it != names.end()) ++it;
      ++count;
    }
    for (const char* n : names) wanted += (wanted.empty() ? "" : ", ") + std::string(n);
    // With lastOptional one attribute fewer is allowed, so a port with only id and precision
    // passes. A missing middle attribute still fails on match, because the next name shifts into
    // its place.
    const bool countOk = count == names.size() || (lastOptional && count + 1 == names.size());
    if (match && countOk) return {};
    return fail(node, "the attributes " + (wanted.empty() ? std::string("(none)") : wanted) +
                          (lastOptional ? " (the last optional)" : "") + " in this order on <" + node.name() +
                          ">, found " + (found.empty() ? std::string("none") : found));
  }
  // An element with no children: no text, no elements.
  Status empty(pugi::xml_node node) const {
    // Any child node, text or element, fails; whitespace-only text is not kept by pugixml's
    // default parse, so indentation does not count.
    if (pugi::xml_node child = node.first_child()) return fail(child, std::string("nothing inside <") + node.name() + ">");
    return {};
  }

  Expected<std::string> attr(pugi::xml_node node, const char* name) const {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) return fail(node, std::string("attribute '") + name + "' on <" + node.name() + ">");
    return std::string(a.value());
  }

  template <typename Int>
  Expected<Int> integerAttr(pugi::xml_node node, const char* name) const {
    YAT_ASSIGN(text, attr(node, name));
    Int value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading '+' or blank, and for unsigned types no '-'. The pointer check
    // rejects trailing text such as "12x", and an out-of-range value such as "4294967296" for a
    // port id gives an error code.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
      return fail(node, std::string("an integer in attribute '") + name + "', found \"" + text + "\"");
    }
    return value;
  }

  Expected<Port> port(pugi::xml_node node) const {
    Port p;
    p.line = lineOf(node);
    // names is the optional last attribute; when it is absent p.names stays empty, which the
    // writer also takes to mean no names.
    YAT_TRY(attributes(node, {"id", "precision", "names"}, true));
    YAT_ASSIGN(id, integerAttr<std::uint32_t>(node, "id"));
    p.id = id;
    YAT_ASSIGN(precision, attr(node, "precision"));
    p.precision = precision;
    if (pugi::xml_attribute names = node.attribute("names")) p.names = names.value();
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element || std::strcmp(child.name(), "dim") != 0) {
        return fail(child, "only <dim> elements inside <port>");
      }
      YAT_TRY(attributes(child, {}));
      std::string_view t = child.child_value();
      std::int64_t d = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // Each <dim> must hold a plain decimal from 0 to kMaxDimension, so "-1", empty text and any
      // non-digit text are rejected.
      if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || d < 0 || d > kMaxDimension) {
        return fail(child, "a static dimension from 0 to " + std::to_string(kMaxDimension) + " in <dim>, found \"" +
                               std::string(t) + "\"");
      }
      p.dims.push_back(d);
    }
    return p;
  }

  Expected<std::vector<Port>> ports(pugi::xml_node node) const {
    std::vector<Port> out;
    YAT_TRY(attributes(node, {}));
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element || std::strcmp(child.name(), "port") != 0) {
        return fail(child, std::string("only <port> elements inside <") + node.name() + ">");
      }
      YAT_ASSIGN(p, port(child));
      out.push_back(std::move(p));
    }
    return out;
  }

  Expected<Layer> layer(pugi::xml_node node) const {
    Layer l;
    l.line = lineOf(node);
    YAT_TRY(attributes(node, {"id", "name", "type", "version"}));
    YAT_ASSIGN(id, integerAttr<std::int64_t>(node, "id"));
    l.id = id;
    YAT_ASSIGN(name, attr(node, "name"));
    l.name = name;
    YAT_ASSIGN(type, attr(node, "type"));
    l.type = type;
    YAT_ASSIGN(version, attr(node, "version"));
    l.version = version;
    int stage = 0;  // data, rt_info, input, output may each occur once, in this order
    for (pugi::xml_node child : node.children()) {
      const std::string_view n = child.name();
      // Unknown elements and non-element nodes map to -1, which is never above stage, so they
      // always fail. Requiring a strictly larger stage also rejects repeats and wrong order, e.g.
      // <output> followed by <input>.
      const int childStage = child.type() != pugi::node_element ? -1
                             : n == "data"                     ? 1
                             : n == "rt_info"                  ? 2
                             : n == "input"                    ? 3
                             : n == "output"                   ? 4
                                                               : -1;
      if (childStage <= stage) {
        return fail(child, "<data>, <rt_info>, <input> and <output> at most once each and in this order inside <layer>");
      }
      stage = childStage;
      if (childStage == 1) {
        l.dataLine = lineOf(child);
        YAT_TRY(empty(child));
        // Any attribute names are accepted here and kept in document order; which ones an
        // operation needs is not checked by the reader.
        for (pugi::xml_attribute a : child.attributes()) l.data.push_back({a.name(), a.value()});
      } else if (childStage == 2) {
        YAT_TRY(attributes(child, {}));
        for (pugi::xml_node a : child.children()) {
          if (a.type() != pugi::node_element || std::strcmp(a.name(), "attribute") != 0) {
            return fail(a, "only <attribute> elements inside a layer's <rt_info>");
          }
          RtAttribute rt;
          rt.line = lineOf(a);
          YAT_TRY(attributes(a, {"name", "version", "value"}, true));
          YAT_TRY(empty(a));
          YAT_ASSIGN(rtName, attr(a, "name"));
          rt.name = rtName;
          YAT_ASSIGN(rtVersion, attr(a, "version"));
          rt.version = rtVersion;
          if (pugi::xml_attribute v = a.attribute("value")) rt.value = v.value();
          l.rtInfo.push_back(std::move(rt));
        }
      } else if (childStage == 3) {
        YAT_ASSIGN(in, ports(child));
        l.inputs = std::move(in);
      } else {
        YAT_ASSIGN(out, ports(child));
        l.outputs = std::move(out);
      }
    }
    return l;
  }

  Expected<RtNode> rtNode(pugi::xml_node node, int depth) const {
    // Top-level nodes start at depth 1, so a ninth nested level fails; the limit also bounds the
    // recursion.
    if (depth > 8) return fail(node, "run-time information nested at most 8 levels deep");
    RtNode rt;
    rt.line = lineOf(node);
    rt.name = node.name();
    // When any attribute is present it must be exactly `value`; a node without attributes keeps no
    // value.
    if (node.first_attribute()) YAT_TRY(attributes(node, {"value"}));
    if (pugi::xml_attribute v = node.attribute("value")) rt.value = v.value();
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) return fail(child, "only elements inside <rt_info>");
      YAT_ASSIGN(c, rtNode(child, depth + 1));
      rt.children.push_back(std::move(c));
    }
    return rt;
  }

  Expected<Network> network() const {
    pugi::xml_document doc;
    // parse_declaration keeps the <?xml?> line as a node, so the loop below can tell it apart and
    // allow it; the buffer is parsed as UTF-8.
    pugi::xml_parse_result parsed =
        doc.load_buffer(text_.data(), text_.size(), pugi::parse_default | pugi::parse_declaration,
                        pugi::encoding_utf8);
    if (!parsed) {
      // On a parse error pugixml reports the byte offset where it stopped, which is turned into a
      // line here.
      return errorAtLine(file_, lineAt(parsed.offset), std::string("well-formed XML (") + parsed.description() + ")");
    }
    pugi::xml_node net = doc.child("net");
    if (!net) return errorInFile(file_, "expected a root element <net>");
    // Only the declaration may stand beside <net>; a second top-level element fails here.
    for (pugi::xml_node top : doc.children()) {
      if (top != net && top.type() != pugi::node_declaration) return fail(top, "nothing beside the root element <net>");
    }
    Network result;
    result.line = lineOf(net);
    YAT_TRY(attributes(net, {"name", "version"}));
    YAT_ASSIGN(name, attr(net, "name"));
    result.name = name;
    YAT_ASSIGN(version, attr(net, "version"));
    result.version = version;
    // Only version 11 is read. The check comes after the attribute checks, so a missing version is
    // reported as a missing attribute.
    if (result.version != "11") return fail(net, "<net> of version \"11\", found \"" + result.version + "\"");

    // <layers>, <edges> and <rt_info>, once each and in this order.
    static constexpr const char* kChildren[] = {"layers", "edges", "rt_info"};
    std::size_t next = 0;
    for (pugi::xml_node child : net.children()) {
      // next indexes kChildren; next == 3 means all three children were seen, so any further child
      // fails, and a wrong name at any step fails naming the expected one.
      if (child.type() != pugi::node_element || next == 3 || std::strcmp(child.name(), kChildren[next]) != 0) {
        return fail(child, std::string("<") + (next == 3 ? "/net" : kChildren[next]) +
                               "> next inside <net> (its children are <layers>, <edges>, <rt_info> in this order)");
      }
      YAT_TRY(attributes(child, {}));
      if (next == 0) YAT_TRY(readLayers(child, result));
      if (next == 1) YAT_TRY(readEdges(child, result));
      if (next == 2) YAT_TRY(readRtInfo(child, result));
      ++next;
    }
    // A <net> missing trailing children is caught here, naming the first absent one: no <rt_info>
    // gives "a <rt_info> element".
    if (next != 3) return fail(net, std::string("a <") + kChildren[next] + "> element inside <net>");
    return result;
  }

  Status readLayers(pugi::xml_node layers, Network& result) const {
    for (pugi::xml_node child : layers.children()) {
      if (child.type() != pugi::node_element || std::strcmp(child.name(), "layer") != 0) {
        return fail(child, "only <layer> elements inside <layers>");
      }
      YAT_ASSIGN(l, layer(child));
      result.layers.push_back(std::move(l));
    }
    return {};
  }

  Status readEdges(pugi::xml_node edges, Network& result) const {
    for (pugi::xml_node child : edges.children()) {
      if (child.type() != pugi::node_element || std::strcmp(child.name(), "edge") != 0) {
        return fail(child, "only <edge> elements inside <edges>");
      }
      Edge e;
      e.line = lineOf(child);
      // All four attributes are required; the layer and port ids are not matched against the
      // layers here.
      YAT_TRY(attributes(child, {"from-layer", "from-port", "to-layer", "to-port"}));
      YAT_TRY(empty(child));
      YAT_ASSIGN(fromLayer, integerAttr<std::int64_t>(child, "from-layer"));
      YAT_ASSIGN(fromPort, integerAttr<std::uint32_t>(child, "from-port"));
      YAT_ASSIGN(toLayer, integerAttr<std::int64_t>(child, "to-layer"));
      YAT_ASSIGN(toPort, integerAttr<std::uint32_t>(child, "to-port"));
      e.fromLayer = fromLayer;
      e.fromPort = fromPort;
      e.toLayer = toLayer;
      e.toPort = toPort;
      result.edges.push_back(e);
    }
    return {};
  }

  Status readRtInfo(pugi::xml_node rt, Network& result) const {
    result.rtInfoLine = lineOf(rt);
    for (pugi::xml_node child : rt.children()) {
      if (child.type() != pugi::node_element) return fail(child, "only elements inside <rt_info>");
      // Each top-level child starts at depth 1 for the nesting limit.
      YAT_ASSIGN(node, rtNode(child, 1));
      result.rtInfo.push_back(std::move(node));
    }
    return {};
  }

 private:
  std::string file_;
  // Points into the caller's text, which must outlive the Reader; readIrXml keeps both within one
  // call.
  std::string_view text_;
  std::vector<std::size_t> lineEnds_;
};

}  // namespace

Expected<Network> readIrXml(std::string_view fileName, std::string_view text) {
  // The Reader is a temporary, so its line table is rebuilt on each call.
  return Reader(fileName, text).network();
}

}  // namespace yat::irxml
