// The XML checker on the dense regression pair, built from the supplied
// description and the stand-in weights of seed 112, edited one rule at a
// time: every edit is rejected, with the line of the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "irxml/checker.h"
#include "package/networks/dense_pair_fixture.h"
#include "package/networks/dense_regression.h"
#include "weights/generator.h"

namespace yat::irxml {
namespace {

// Name handed to the checker with each edited text; every rejection message must start with it,
// followed by ":<line>: ".
const std::string kXmlFile = "dense_regression.xml";

// An edited text and the line the checker must name.
struct Edited {
  // The edited text, or "(not found: ...)" when the anchor string was absent, so that such a row
  // fails rather than quietly checking the original.
  std::string xml;
  // 1-based line the checker must report; 0 only when the anchor was not found.
  std::size_t line = 0;
};

std::size_t lineAt(const std::string& text, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// The n-th occurrence (from 0; -1 for the last) of `what`.
std::size_t find(const std::string& text, const std::string& what, int n = 0) {
  // Any negative n takes the last occurrence, not only -1.
  if (n < 0) return text.rfind(what);
  std::size_t at = text.find(what);
  // Each search starts one past the previous hit, so overlapping hits count: "aa" in "aaa" with n
  // 1 is found at 1. A missing earlier hit stops the loop and returns npos.
  for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find(what, at + 1);
  return at;
}

// `from` replaced by `to` at its n-th occurrence; the fault is on that line.
Edited replace(std::string text, const std::string& from, const std::string& to, int n = 0) {
  // The line is taken from the unedited text before the replacement, so when `to` adds line breaks
  // (as the comment and DOCTYPE rows do) the fault is the first inserted line.
  const std::size_t at = find(text, from, n);
  if (at == std::string::npos) return {"(not found: " + from + ")", 0};
  const std::size_t line = lineAt(text, at);
  text.replace(at, from.size(), to);
  return {text, line};
}

// The line holding the n-th occurrence of `marker`, with the attributes `a`
// and `b` (each ` a="..."`) traded.
Edited swapAttributes(std::string text, const std::string& marker, const std::string& a, const std::string& b,
                      int n = 0) {
  const std::size_t at = find(text, marker, n);
  if (at == std::string::npos) return {"(not found: " + marker + ")", 0};
  const std::size_t begin = text.rfind('\n', at) + 1;
  // Ends at the '\r', so the CR LF stays outside the rebuilt line; this relies on the text using
  // CR LF throughout.
  const std::size_t end = text.find('\r', at);
  std::string line = text.substr(begin, end - begin);
  auto attribute = [&line](const std::string& name) {
    // Span of ` name="..."` from its leading blank through the closing quote; the quote search
    // starts past the blank, the name, '=' and '"' (name.size() + 3 bytes).
    const std::size_t s = line.find(" " + name + "=\"");
    const std::size_t e = line.find('"', s + name.size() + 3);
    return std::make_pair(s, e + 1);
  };
  const auto [as, ae] = attribute(a);
  const auto [bs, be] = attribute(b);
  const std::string first = line.substr(as, ae - as);
  const std::string second = line.substr(bs, be - bs);
  // Assumes `a` lies before `b` on the line. ` name="x" version="1"` becomes ` version="1"
  // name="x"`, keeping the text between them.
  line = line.substr(0, as) + second + line.substr(ae, bs - ae) + first + line.substr(be);
  text.replace(begin, end - begin, line);
  // `begin` lies before the edit, so it still names the edited line.
  return {text, lineAt(text, begin)};
}

// One DensePair, loaded once per suite, is shared by every test; each test only reads it.
class DenseXmlRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With the description absent, pair_ stays null, and SetUp fails each test with a readable
    // message instead of the whole suite failing in setup.
    if (!std::filesystem::exists(kDenseDescription)) return;
    auto p = loadDensePair([](const netdesc::Description&, const weights::BlockMap& blocks) {
      return Expected<std::vector<std::uint8_t>>(
          weights::generateBlob(blocks, 112, package::networks::kDenseRegressionBlobOptions));
    });
    // A fatal assertion here only returns from SetUpTestSuite; pair_ stays null and SetUp reports
    // it per test.
    ASSERT_TRUE(p.ok()) << p.error().message;
    pair_ = std::move(*p);
  }
  static void TearDownTestSuite() { pair_.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so the bodies may
    // dereference pair_.
    if (!pair_) FAIL() << kDenseDescription << " is missing from the asset folder";
  }

  // Checks an XML text against the unchanged binary and text form of the pair; returns "passed" or
  // the checker's message.
  static std::string check(const std::string& xml) {
    // TextForm holds pointers into pair_, so pair_ must outlive each check.
    const TextForm text{&pair_->description, &pair_->blocks, {"dense_regression.weights", pair_->weights}};
    // A byte view of the string with no copy, valid only while `xml` lives.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    // The binary is always the pair as built, so only the XML varies between rows.
    const Status s = checkIrPair({kXmlFile, bytes}, {"dense_regression.bin", pair_->pair.blob}, text);
    return s ? "passed" : s.error().message;
  }

  static std::unique_ptr<DensePair> pair_;
};

std::unique_ptr<DensePair> DenseXmlRules::pair_;

// The baseline: if the unedited XML failed, each rejection below could come from that fault rather
// than from the edit.
TEST_F(DenseXmlRules, PassesThePairAsBuilt) { EXPECT_EQ(check(pair_->xml), "passed"); }

TEST_F(DenseXmlRules, RejectsEveryEditWithItsLine) {
  // One rule under test: a label for failure output, an edit of the pristine XML, and a piece of
  // the message expected after the file and line prefix.
  struct Row {
    const char* name;
    std::function<Edited(const std::string&)> edit;
    std::string expected;  // follows "dense_regression.xml:<line>: "
  };
  // This string also matches the tail of deeper, more indented rt_info lines, so callers use
  // rfind: the network's own rt_info is the last child of <net>.
  const std::string netRt = "\t<rt_info>\r\n";
  const Row rows[] = {
      // The written form.
      {"byte-order mark", [](const std::string& x) { return Edited{"\xEF\xBB\xBF" + x, 1}; },
       "expected no byte-order mark"},
      {"an encoding in the declaration",
       [](const std::string& x) { return replace(x, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); },
       "expected the declaration <?xml version=\"1.0\"?> as the first line"},
      {"LF line ends",
       [](const std::string& x) {
         std::string t;
         for (char c : x) if (c != '\r') t += c;
         return Edited{t, 1};
       },
       "expected CR LF at the end of the line"},
      {"no line end after the last line",
       [](const std::string& x) { return Edited{x.substr(0, x.size() - 2), lineAt(x, x.size() - 2)}; },
       "expected CR LF at the end of the line"},
      {"spaces for tabs", [](const std::string& x) { return replace(x, "\t\t<layer id=\"1\"", "    <layer id=\"1\""); },
       "expected one tab per level of nesting before an element, found \"a blank\""},
      {"one tab too many", [](const std::string& x) { return replace(x, "\t\t<layer id=\"2\"", "\t\t\t<layer id=\"2\""); },
       "expected 2 tab(s) for nesting level 2, found 3"},
      {"a comment", [](const std::string& x) { return replace(x, "\t<layers>", "\t<!-- layers -->\r\n\t<layers>"); },
       "expected no comment"},
      {"a DOCTYPE", [](const std::string& x) { return replace(x, "<net ", "<!DOCTYPE net>\r\n<net "); },
       "expected no DOCTYPE"},
      {"non-ASCII text", [](const std::string& x) { return replace(x, "name=\"input\"", "name=\"inp\xC3\xBCt\""); },
       "expected ASCII text, found the byte 0xC3"},
      // Elements and attributes.
      {"net attributes traded", [](const std::string& x) { return swapAttributes(x, "<net ", "name", "version"); },
       "expected the attributes name, version in this order on <net>, found version, name"},
      {"net renamed", [](const std::string& x) { return replace(x, "<net name=\"torch_jit\"", "<net name=\"torch\""); },
       "expected <net> named \"torch_jit\", found \"torch\""},
      {"net children reordered",
       [&netRt](const std::string& x) {
         // Cuts the network's rt_info block (from its opening line up to "</net>") and moves it in
         // front of <edges>, so <rt_info> comes where <edges> must.
         const std::size_t rt = x.rfind(netRt);
         const std::size_t end = x.rfind("</net>");
         const std::string block = x.substr(rt, end - rt);
         std::string t = x.substr(0, rt) + x.substr(end);
         const std::size_t edges = t.find("\t<edges>");
         // Measured before the insert; the moved block starts on this line, where <edges> was
         // expected.
         const std::size_t line = lineAt(t, edges);
         t.insert(edges, block);
         return Edited{t, line};
       },
       "expected <edges> next inside <net> (its children are <layers>, <edges>, <rt_info> in this order)"},
      {"layer attributes out of order",
       [](const std::string& x) { return swapAttributes(x, "<layer id=\"5\" ", "name", "type"); },
       "expected the attributes id, name, type, version in this order on <layer>, found id, type, name, version"},
      {"an extra layer attribute",
       [](const std::string& x) { return replace(x, "<layer id=\"3\" ", "<layer extra=\"1\" id=\"3\" "); },
       "expected the attributes id, name, type, version in this order on <layer>, found extra, id, name, type, version"},
      {"an extra element in a layer",
       [](const std::string& x) {
         // Start of the line after layer 4's opening tag, i.e. its first child; three tabs keep
         // the nesting right so that only the element rule fails.
         const std::size_t at = x.find('\n', x.find("<layer id=\"4\" ")) + 1;
         std::string t = x;
         t.insert(at, "\t\t\t<extra />\r\n");
         // The insert starts at `at`, so this is the line of the inserted <extra />.
         return Edited{t, lineAt(t, at)};
       },
       "expected <data>, <rt_info>, <input> and <output> at most once each and in this order inside <layer>"},
      {"an extra attribute on a port",
       [](const std::string& x) { return replace(x, "<port id=\"0\" precision=\"FP32\" names=\"input\"", "<port id=\"0\" precision=\"FP32\" names=\"input\" extra=\"\""); },
       "expected the attributes id, precision, names (the last optional) in this order on <port>"},
      {"an extra element beside the edges",
       [](const std::string& x) { return replace(x, "\t\t<edge ", "\t\t<link />\r\n\t\t<edge "); },
       "expected only <edge> elements inside <edges>"},
      {"edge attributes out of order",
       [](const std::string& x) { return swapAttributes(x, "<edge ", "from-port", "to-layer", 3); },
       "expected the attributes from-layer, from-port, to-layer, to-port in this order on <edge>"},
      {"data attributes out of order",
       [](const std::string& x) { return swapAttributes(x, "<data element_type=\"f16\"", "element_type", "shape"); },
       "expected `data` attributes element_type shape offset size in this order for a \"Const\", found shape "
       "element_type offset size"},
      {"a data attribute missing",
       [](const std::string& x) { return replace(x, " cube_coeff=\"-0.75\"", ""); },
       "expected `data` attributes mode shape_calculation_mode coordinate_transformation_mode nearest_mode antialias "
       "pads_begin pads_end cube_coeff in this order for a \"Interpolate\""},
      {"Const shape without blanks",
       [](const std::string& x) { return replace(x, "shape=\"32, 3, 3, 3\"", "shape=\"32,3,3,3\""); },
       "expected `shape` as numbers separated by \", \", found \"32,3,3,3\""},
      {"input shape with blanks",
       [](const std::string& x) { return replace(x, "shape=\"1,3,160,256\"", "shape=\"1, 3, 160, 256\""); },
       "expected `shape` as numbers separated by \",\", found \"1, 3, 160, 256\""},
      {"strides without a blank",
       [](const std::string& x) { return replace(x, "strides=\"2, 2\"", "strides=\"2,2\""); },
       "expected `strides` as numbers separated by \", \", found \"2,2\""},
      // Edges.
      {"edges out of their grouping",
       [](const std::string& x) {
         // Each slice runs from one edge line to the start of the next, so it carries its own CR
         // LF.
         const std::size_t first = x.find("\t\t<edge ");
         const std::size_t second = x.find("\t\t<edge ", first + 1);
         const std::size_t third = x.find("\t\t<edge ", second + 1);
         const std::string a = x.substr(first, second - first);
         const std::string b = x.substr(second, third - second);
         std::string t = x.substr(0, first) + b + a + x.substr(third);
         // After the swap, the first edge in the text now sits on the second line and is the one
         // out of order, hence one past the first edge's line.
         return Edited{t, lineAt(t, first) + 1};
       },
       "expected edges grouped by ascending `from-layer`, found 0 behind 1"},
      // Precisions and shapes.
      {"FP16 on map ports",
       [](const std::string& x) {
         // The last FP32 port (the Result's input) and the Squeeze's output port change together,
         // so the edge between them still matches and only the Squeeze's port precision is wrong;
         // the line comes from the second replacement.
         Edited e = replace(x, "precision=\"FP32\"", "precision=\"FP16\"", -1);
         e = replace(e.xml, "precision=\"FP32\" names=\"output\"", "precision=\"FP16\" names=\"output\"");
         return e;
       },
       "layer 718: expected port 2 of a \"Squeeze\" of precision \"FP32\", found \"FP16\""},
      {"I64 on a map port",
       [](const std::string& x) {
         // Same pairing as the FP16 row, so the edge stays consistent and only the precision rule
         // fires.
         Edited e = replace(x, "precision=\"FP32\"", "precision=\"I64\"", -1);
         e = replace(e.xml, "precision=\"FP32\" names=\"output\"", "precision=\"I64\" names=\"output\"");
         return e;
       },
       "layer 718: expected port 2 of a \"Squeeze\" of precision \"FP32\", found \"I64\""},
      {"wrong shape out of the Squeeze",
       [](const std::string& x) {
         // The Result's input and the Squeeze's output alike, so that only
         // the squeeze itself is wrong.
         Edited e = replace(x, "<dim>160</dim>", "<dim>161</dim>", -1);
         // After the first replacement the last "160" dim is the earlier one, so this second call
         // edits the next-to-last occurrence.
         e = replace(e.xml, "<dim>160</dim>", "<dim>161</dim>", -1);
         // Line looked up in the unedited text; the replacements add no line breaks, so the
         // numbering still holds.
         e.line = lineAt(x, x.find("<port id=\"2\" precision=\"FP32\" names=\"output\""));
         return e;
       },
       "layer 718: expected a map of one channel [N, 1, H, W] on port 0, the axis [1] on port 1 and [N, H, W] out"},
      {"wrong shape into the Result",
       [](const std::string& x) {
         // Only the last 256 dim, in the Result's input, changes, so the edge 718:2 -> 719:0 joins
         // ports of different shapes; the fault is on layer 719's opening tag.
         Edited e = replace(x, "<dim>256</dim>", "<dim>255</dim>", -1);
         e.line = lineAt(x, x.rfind("<layer id=\"719\""));
         return e;
       },
       "layer 719: expected edge 718:2 -> 719:0 between ports of the same precision and shape"},
      // Run-time information.
      {"net run-time value changed",
       [](const std::string& x) {
         return replace(x, "value=\"2023.2.0-13089-cfd42bd2cb0-HEAD\"", "value=\"2024.0.0\"");
       },
       "expected <MO_version> with value \"2023.2.0-13089-cfd42bd2cb0-HEAD\", found value \"2024.0.0\""},
      {"net run-time entry removed",
       [&netRt](const std::string& x) {
         // Removing a line below the network's rt_info opener leaves that opener's line number
         // unchanged in the edited text.
         Edited e = replace(x, "\t\t<legacy_frontend value=\"False\" />\r\n", "");
         e.line = lineAt(x, x.rfind(netRt));
         return e;
       },
       "expected <legacy_frontend> next in the network's <rt_info>, found nothing"},
      {"decompression removed from a Convert",
       [](const std::string& x) {
         // Removes the first three-line rt_info block holding a decompression entry. The fault
         // goes on the opening tag of the layer before the first decompression entry, looked up in
         // the unedited text.
         Edited e = replace(x, "\t\t\t<rt_info>\r\n\t\t\t\t<attribute name=\"decompression\" version=\"0\" />\r\n\t\t\t</rt_info>\r\n", "");
         e.line = lineAt(x, x.rfind("<layer ", find(x, "name=\"decompression\"")));
         return e;
       },
       "expected run-time information \"decompression\" version \"0\" on a \"Convert\", found none"},
      {"decompression of another version",
       [](const std::string& x) {
         // n is 5, so this edits the sixth decompression entry, counting from 0.
         return replace(x, "name=\"decompression\" version=\"0\"", "name=\"decompression\" version=\"1\"", 5);
       },
       "expected run-time information \"decompression\" version \"0\" on a \"Convert\", found \"decompression\" "
       "version \"1\""},
      {"precise renamed",
       [](const std::string& x) { return replace(x, "name=\"precise\"", "name=\"exact\""); },
       "expected run-time information \"precise\" version \"0\" on a \"Const\", found \"exact\" version \"0\""},
      {"input element type changed",
       [](const std::string& x) { return replace(x, "version=\"0\" value=\"f16\"", "version=\"0\" value=\"f32\""); },
       "expected run-time information \"old_api_map_element_type\" version \"0\" value \"f16\" on a \"Parameter\""},
      {"run-time information on a Clamp",
       [](const std::string& x) {
         const std::size_t layer = x.find("type=\"Clamp\"");
         const std::size_t at = x.find("\t\t\t<input>", layer);
         std::string t = x;
         t.insert(at, "\t\t\t<rt_info>\r\n\t\t\t\t<attribute name=\"precise\" version=\"0\" />\r\n\t\t\t</rt_info>\r\n");
         // The inserted block opens with <rt_info>; the "precise" attribute is on its second line,
         // hence the +1.
         return Edited{t, lineAt(t, at) + 1};
       },
       "expected run-time information none on a \"Clamp\", found \"precise\" version \"0\""},
      // Names.
      {"input renamed", [](const std::string& x) { return replace(x, "name=\"input\" type=\"Parameter\"", "name=\"in\" type=\"Parameter\""); },
       "layer 0: expected the \"Parameter\" named \"input\", found \"in\""},
      {"input tensor renamed", [](const std::string& x) { return replace(x, "names=\"input\"", "names=\"in\""); },
       "layer 0: expected the tensor name \"input\", found \"in\""},
      {"output renamed", [](const std::string& x) { return replace(x, "name=\"output\" type=\"Squeeze\"", "name=\"out\" type=\"Squeeze\""); },
       "layer 718: expected the \"Squeeze\" named \"output\", found \"out\""},
      {"output tensor renamed", [](const std::string& x) { return replace(x, "names=\"output\"", "names=\"out\""); },
       "layer 718: expected the tensor name \"output\", found \"out\""},
      {"result renamed",
       [](const std::string& x) { return replace(x, "name=\"output/sink_port_0\"", "name=\"output/sink\""); },
       "layer 719: expected the \"Result\" named \"output/sink_port_0\", found \"output/sink\""},
      {"a 16-bit constant not named after its Convert",
       [](const std::string& x) { return replace(x, "_compressed\"", "_packed\""); },
       "layer 1: expected the constant of \"Convert\""},
  };
  // Each row edits the pristine XML, so edits never add up across rows.
  for (const Row& row : rows) {
    const Edited e = row.edit(pair_->xml);
    // An edit that leaves the text unchanged would pass the checker and give a misleading failure;
    // ASSERT stops the loop there.
    ASSERT_NE(e.xml, pair_->xml) << row.name << ": the edit changed nothing";
    const std::string message = check(e.xml);
    // The message must start with the file name and the row's own line, so a right message on the
    // wrong line still fails.
    const std::string prefix = kXmlFile + ":" + std::to_string(e.line) + ": ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix) << row.name << ": " << message;
    // A substring match: the checker may add text before or after the expected part, past the
    // prefix.
    EXPECT_NE(message.find(row.expected), std::string::npos) << row.name << ": " << message;
  }
}

}  // namespace
}  // namespace yat::irxml
