/*
 * Tests the writer against an exact expected text, and the reader against the writer's output and
 * against malformed inputs. tinyNetwork covers the optional parts: a data element, rt_info
 * attributes with and without a value, ports with and without names and dims, edges, and nested
 * network run-time information.
 */
#include <gtest/gtest.h>

#include <string>

#include "irxml/ir_xml_reader.h"
#include "irxml/ir_xml_writer.h"

namespace yat::irxml {
namespace {

Network tinyNetwork() {
  Network n;
  n.name = "torch_jit";
  n.version = "11";
  // Aggregate order follows Layer: id, name, type, version, data, rtInfo, inputs, outputs, line.
  // The Parameter has no inputs and one named output port of shape 1x2.
  Layer in{0, "input", "Parameter", "opset1", {{"shape", "1,2"}, {"element_type", "f32"}},
           {{"old_api_map_element_type", "0", "f16"}}, {}, {{0, "FP32", "input", {1, 2}}}, 0};
  // A Const with an empty shape and a port with no names and no dims, which the writer emits as a
  // self-closing <port>; its rt_info attribute has no value, so none is written.
  Layer axis{1, "axis", "Const", "opset1", {{"element_type", "i64"}, {"shape", ""}, {"offset", "0"}, {"size", "8"}},
             {{"precise", "0", std::nullopt}}, {}, {{0, "I64", "", {}}}, 0};
  Layer relu{2, "r", "ReLU", "opset1", {}, {}, {{0, "FP32", "", {1, 2}}}, {{1, "FP32", "r_output_0", {1, 2}}}, 0};
  Layer out{3, "output/sink_port_0", "Result", "opset1", {}, {}, {{0, "FP32", "", {1, 2}}}, {}, 0};
  n.layers = {in, axis, relu, out};
  n.edges = {{0, 0, 2, 0}, {2, 1, 3, 0}};
  // One leaf with a value and one record holding a leaf, to exercise the recursion in the writer
  // and the reader.
  n.rtInfo = {{"MO_version", "v", {}}, {"conversion_parameters", std::nullopt, {{"output_dir", "DIR", {}}}}};
  return n;
}

TEST(IrXml, WritesTheSerializerLayout) {
  const std::string xml = writeIrXml(tinyNetwork());
  // The layout is pugixml's indented output with tabs and CR LF line ends, self-closing elements
  // written as " />", and a leading declaration.
  const std::string expected =
      "<?xml version=\"1.0\"?>\r\n"
      "<net name=\"torch_jit\" version=\"11\">\r\n"
      "\t<layers>\r\n"
      "\t\t<layer id=\"0\" name=\"input\" type=\"Parameter\" version=\"opset1\">\r\n"
      "\t\t\t<data shape=\"1,2\" element_type=\"f32\" />\r\n"
      "\t\t\t<rt_info>\r\n"
      "\t\t\t\t<attribute name=\"old_api_map_element_type\" version=\"0\" value=\"f16\" />\r\n"
      "\t\t\t</rt_info>\r\n"
      "\t\t\t<output>\r\n"
      "\t\t\t\t<port id=\"0\" precision=\"FP32\" names=\"input\">\r\n"
      "\t\t\t\t\t<dim>1</dim>\r\n"
      "\t\t\t\t\t<dim>2</dim>\r\n"
      "\t\t\t\t</port>\r\n"
      "\t\t\t</output>\r\n"
      "\t\t</layer>\r\n"
      "\t\t<layer id=\"1\" name=\"axis\" type=\"Const\" version=\"opset1\">\r\n"
      "\t\t\t<data element_type=\"i64\" shape=\"\" offset=\"0\" size=\"8\" />\r\n"
      "\t\t\t<rt_info>\r\n"
      "\t\t\t\t<attribute name=\"precise\" version=\"0\" />\r\n"
      "\t\t\t</rt_info>\r\n"
      "\t\t\t<output>\r\n"
      "\t\t\t\t<port id=\"0\" precision=\"I64\" />\r\n"
      "\t\t\t</output>\r\n"
      "\t\t</layer>\r\n"
      "\t\t<layer id=\"2\" name=\"r\" type=\"ReLU\" version=\"opset1\">\r\n"
      "\t\t\t<input>\r\n"
      "\t\t\t\t<port id=\"0\" precision=\"FP32\">\r\n"
      "\t\t\t\t\t<dim>1</dim>\r\n"
      "\t\t\t\t\t<dim>2</dim>\r\n"
      "\t\t\t\t</port>\r\n"
      "\t\t\t</input>\r\n"
      "\t\t\t<output>\r\n"
      "\t\t\t\t<port id=\"1\" precision=\"FP32\" names=\"r_output_0\">\r\n"
      "\t\t\t\t\t<dim>1</dim>\r\n"
      "\t\t\t\t\t<dim>2</dim>\r\n"
      "\t\t\t\t</port>\r\n"
      "\t\t\t</output>\r\n"
      "\t\t</layer>\r\n"
      "\t\t<layer id=\"3\" name=\"output/sink_port_0\" type=\"Result\" version=\"opset1\">\r\n"
      "\t\t\t<input>\r\n"
      "\t\t\t\t<port id=\"0\" precision=\"FP32\">\r\n"
      "\t\t\t\t\t<dim>1</dim>\r\n"
      "\t\t\t\t\t<dim>2</dim>\r\n"
      "\t\t\t\t</port>\r\n"
      "\t\t\t</input>\r\n"
      "\t\t</layer>\r\n"
      "\t</layers>\r\n"
      "\t<edges>\r\n"
      "\t\t<edge from-layer=\"0\" from-port=\"0\" to-layer=\"2\" to-port=\"0\" />\r\n"
      "\t\t<edge from-layer=\"2\" from-port=\"1\" to-layer=\"3\" to-port=\"0\" />\r\n"
      "\t</edges>\r\n"
      "\t<rt_info>\r\n"
      "\t\t<MO_version value=\"v\" />\r\n"
      "\t\t<conversion_parameters>\r\n"
      "\t\t\t<output_dir value=\"DIR\" />\r\n"
      "\t\t</conversion_parameters>\r\n"
      "\t</rt_info>\r\n"
      "</net>\r\n";
  EXPECT_EQ(xml, expected);
}

TEST(IrXml, ReadsBackWhatItWrites) {
  const Network n = tinyNetwork();
  auto back = readIrXml("t.xml", writeIrXml(n));
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Equality leaves out the line fields, so the read-back network, with its lines filled in,
  // equals the built one whose lines are 0.
  EXPECT_EQ(*back, n);
  EXPECT_EQ(back->layers[2].line, 25u) << "layers remember their line for messages";
}

TEST(IrXml, RejectsMalformedTextWithTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string head = "<?xml version=\"1.0\"?>\n<net name=\"n\" version=\"11\">\n<layers>\n";
  const std::string tail = "</layers>\n<edges/>\n</net>\n";
  const Case cases[] = {
      {head + "<layer id=\"0\" name=\"a\" type=\"ReLU\" version=\"opset1\">\n", "t.xml:4: expected well-formed XML"},
      {"", "t.xml:1: expected well-formed XML (No document element found)"},
      {"<other/>", "t.xml: expected a root element <net>"},
      {head + "<layer id=\"x\" name=\"a\" type=\"ReLU\" version=\"opset1\"/>\n" + tail,
       "t.xml:4: expected an integer in attribute 'id', found \"x\""},
      {head + "<layer id=\"0\" type=\"ReLU\" version=\"opset1\"/>\n" + tail,
       "t.xml:4: expected the attributes id, name, type, version in this order on <layer>, found id, type, version"},
      {head + "<layer id=\"0\" name=\"a\" type=\"ReLU\" version=\"opset1\"><output><port id=\"1\" precision=\"FP32\">"
              "<dim>-1</dim></port></output></layer>\n" + tail,
       "t.xml:4: expected a static dimension from 0 to 2147483648 in <dim>, found \"-1\""},
      {head + "<layer id=\"0\" name=\"a\" type=\"ReLU\" version=\"opset1\"><output/><input/></layer>\n" + tail,
       "t.xml:4: expected <data>, <rt_info>, <input> and <output> at most once each and in this order inside <layer>"},
      {head + "<comment/>\n" + tail, "t.xml:4: expected only <layer> elements inside <layers>"},
      {"<net name=\"n\" version=\"10\"><layers/><edges/></net>", "t.xml:1: expected <net> of version \"11\", found \"10\""},
      {"<net name=\"n\" version=\"11\"><layers/><edges><edge from-layer=\"0\"/></edges></net>",
       "t.xml:1: expected the attributes from-layer, from-port, to-layer, to-port in this order on <edge>, found "
       "from-layer"},
  };
  for (const Case& c : cases) {
    auto r = readIrXml("t.xml", c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Only the start of the message is compared, so pugixml's description or the rest of a long
    // message may follow.
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << r.error().message;
  }
}

}  // namespace
}  // namespace yat::irxml
