/*
 * Checks that checkIrPair accepts the XML and blob converted from the small_dense.cfg fixture, and
 * that it rejects changed copies with the expected message. Each test starts from the converted
 * pair that the fixture class sets up. It changes bytes of the blob or text of the XML, then
 * compares the returned error text, either whole or as a substring. XML changes go through the
 * replaced helper, so a pattern that no longer matches the writer's output fails the test instead
 * of passing silently. The last test changes the description in the text form and leaves the pair
 * as it is.
 */
#include "irxml/checker.h"

#include <gtest/gtest.h>

#include <string>

#include "irxml/ir_xml_writer.h"
#include "irxml/test_fixture.h"

namespace yat::irxml {
namespace {

// Each test gets a fresh fixture and its own converted XML text and blob, so changes made in one
// test never reach another.
class CheckerTest : public ::testing::Test {
 protected:
  // The XML is written from the converted network rather than stored, so the expected messages
  // follow whatever the writer emits for this fixture.
  void SetUp() override {
    fixture_ = testing::loadFixture("small_dense.cfg");
    const IrPair pair = testing::convertFixture(*fixture_);
    xml_ = writeIrXml(pair.network);
    blob_ = pair.blob;
  }

  // Runs the whole check with the fixture's own text form; the names d.xml, d.bin and d.weights
  // are the ones the expected messages quote.
  Status check(const std::string& xml, const std::vector<std::uint8_t>& blob) const {
    const TextForm text{&fixture_->description, &fixture_->blocks, {"d.weights", fixture_->weights}};
    // The XML string is viewed as bytes without a copy, so it must outlive the call.
    const std::span<const std::uint8_t> xmlBytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    return checkIrPair({"d.xml", xmlBytes}, {"d.bin", blob}, text);
  }
  // Returns "passed" on success and the error message otherwise, so every test compares one string
  // either way.
  std::string failure(const std::string& xml, const std::vector<std::uint8_t>& blob) const {
    const Status s = check(xml, blob);
    return s ? "passed" : s.error().message;
  }

  // The text with the n-th occurrence (from 0) of `from` replaced.
  static std::string replaced(std::string text, const std::string& from, const std::string& to, int n = 0) {
    // Finds the first occurrence, then steps n more times, each search starting one past the last
    // match; with n = 2 the third occurrence is the one replaced.
    std::size_t at = text.find(from);
    for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find(from, at + 1);
    // A missing pattern fails the test and leaves the text unchanged, so a stale pattern cannot
    // make a case pass by accident.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  // Kept alive for the whole test because the TextForm built in check points into its description,
  // blocks and weights.
  std::unique_ptr<testing::Fixture> fixture_;
  std::string xml_;
  std::vector<std::uint8_t> blob_;
};

TEST_F(CheckerTest, PassesTheConvertersPair) { EXPECT_EQ(failure(xml_, blob_), "passed"); }

TEST_F(CheckerTest, CatchesAFlippedBitAndNamesItsRange) {
  // The lowest bit of the first kernel value: one unit in the last place,
  // which the fold from the other side tolerates and the rebuild does not.
  std::vector<std::uint8_t> blob = blob_;
  // The range at offset 0 holds 432 bytes, matching 8 * 3 * 3 * 3 values of 2 bytes each. The blob
  // stores 16-bit values little-endian, so byte 0 is the low byte of the first value.
  blob[0] ^= 0x01;
  EXPECT_EQ(failure(xml_, blob),
            "d.bin: offset 0x0 (0): expected the bytes rebuilt from the text form in the range at offset 0 "
            "(432 bytes), the kernel of description layer 1 (layer 1)");
  // A high bit of a bias value is far from any fold.
  blob = blob_;
  // Byte 433 is the high byte of bias value 0 in the 16-byte range at offset 432. Bit 0x40 of that
  // byte is bit 14 of the value, an exponent bit of a 16-bit float, so the value moves far past
  // one unit in the last place.
  blob[433] ^= 0x40;
  const std::string message = failure(xml_, blob);
  // Here the fold check reports the fault before the rebuild is reached, unlike the low-bit flip
  // above. The check is a substring match so that the file and line prefix is left out.
  EXPECT_NE(message.find("layer 4: expected value 0 of the bias of description layer 1 within one unit in the last "
                         "place of the 64-bit fold"),
            std::string::npos)
      << message;
}

TEST_F(CheckerTest, CatchesAWrongFold) {
  // Constants folded from other weights: every value is a wrong fold.
  const auto other = testing::loadFixture("small_dense.cfg", 8);
  // The second argument gives a fixture with other weights. Its converted pair still passes every
  // layout rule, so only the comparison with this fixture's text form can fail.
  const IrPair wrong = testing::convertFixture(*other);
  const std::string message = failure(writeIrXml(wrong.network), wrong.blob);
  EXPECT_NE(message.find("d.xml:18: layer 1: expected value 0 of the kernel of description layer 1 within one unit"),
            std::string::npos)
      << message;
}

TEST_F(CheckerTest, CatchesMovedRanges) {
  // Swap the biases of layers 1 and 3 (16 bytes each) in the blob and in the
  // XML text: the ranges still tile the blob but leave the order of first use.
  std::vector<std::uint8_t> blob = blob_;
  // Exchanges the 16 bytes at offset 432 with the 16 bytes at offset 592, the bias ranges of
  // layers 1 and 3.
  std::swap_ranges(blob.begin() + 432, blob.begin() + 448, blob.begin() + 592);
  // Swaps the two offsets through the placeholder "@". Writing 592 straight in place of 432 would
  // let the next step find and rewrite the value just written.
  std::string xml = replaced(xml_, "offset=\"432\" size=\"16\"", "offset=\"@\" size=\"16\"");
  xml = replaced(xml, "offset=\"592\" size=\"16\"", "offset=\"432\" size=\"16\"");
  xml = replaced(xml, "offset=\"@\" size=\"16\"", "offset=\"592\" size=\"16\"");
  // With both the bytes and the offsets moved, each range keeps its own bytes and the ranges still
  // tile the blob. The only fault left is the order: layer 4 uses its range first, so it should
  // lie at 432.
  EXPECT_NE(failure(xml, blob).find("layer 4: expected its new range at offset 432 (ranges lie in the order of first "
                                    "use), found offset 592"),
            std::string::npos)
      << failure(xml, blob);
  // Moved in the blob alone: the bytes no longer match.
  EXPECT_NE(failure(xml_, blob).find("layer 4: expected value 0 of the bias of description layer 1"), std::string::npos)
      << failure(xml_, blob);
}

TEST_F(CheckerTest, RejectsBrokenPairsWithClearErrors) {
  struct Case {
    std::string name;
    std::string xml;
    std::vector<std::uint8_t> blob;
    std::string message;
  };
  // Built by size rather than pop_back/push_back, which g++ 12 at -O2 flags
  // with a false -Warray-bounds.
  const std::vector<std::uint8_t> shorter(blob_.begin(), blob_.end() - 1);
  // One zero byte longer: the ranges still end at 7900, so byte 7900 is covered by none.
  std::vector<std::uint8_t> longer(blob_.size() + 1, 0);
  std::copy(blob_.begin(), blob_.end(), longer.begin());
  std::vector<std::uint8_t> duplicated = blob_;
  // Appends the 8 little-endian bytes of the 64-bit integer 1, which the expected message shows
  // equal to the range at offset 776.
  duplicated.insert(duplicated.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  // Points the third use of the 8-byte range at 776 to offset 7900, the appended copy. The ranges
  // then tile the longer blob, and the duplicate bytes are the only fault.
  const std::string squeezeAxis = "offset=\"" + std::to_string(blob_.size()) + "\"";
  // Each case starts from xml_ or blob_ and changes one thing, so each holds exactly one fault.
  const Case cases[] = {
      {"text cut off in a line", xml_.substr(0, 5000), blob_, "d.xml:@: expected CR LF at the end of the line"},
      {"malformed XML", replaced(xml_, "</layers>", "</layerz>"), blob_,
       "d.xml:@: expected well-formed XML (Start-end tags mismatch)"},
      {"blob shorter than a range", xml_, shorter,
       "layer 177: expected the range at offset 7898 (2 bytes) within the blob d.bin of 7899 bytes"},
      {"gap at the end", xml_, longer, "d.bin: expected the constant ranges to cover its 7901 bytes, they end at 7900"},
      {"overlap", replaced(xml_, "offset=\"432\" size=\"16\"", "offset=\"431\" size=\"16\""), blob_,
       "layer 4: expected the range at offset 431 (16 bytes) that overlaps no other range"},
      {"gap between ranges", replaced(xml_, "offset=\"432\" size=\"16\"", "offset=\"433\" size=\"16\""), blob_,
       "layer 4: expected a range at offset 432, where the previous one ends; found the range at offset 433 (16 "
       "bytes) behind a gap"},
      {"equal bytes in two ranges", replaced(xml_, "offset=\"776\" size=\"8\"", squeezeAxis + " size=\"8\"", 2),
       duplicated,
       "layer 182: expected equal bytes to share one range: the range at offset 7900 (8 bytes) repeats the range at "
       "offset 776"},
      {"unknown element type", replaced(xml_, "type=\"ReLU\"", "type=\"Swish\""), blob_,
       "expected a known operation, found type \"Swish\" version \"opset1\""},
      {"bad shape", replaced(xml_, "<dim>8</dim>", "<dim>9</dim>", 4), blob_,
       "between ports of the same precision and shape"},
      {"convolution output that its input and kernel do not give",
       replaced(xml_, "pads_end=\"1, 1\"", "pads_end=\"0, 0\""), blob_,
       "layer 3: expected an output of [1, 8, 7, 7] from its input [1, 3, 16, 16] and kernel [8, 3, 3, 3], found "
       "[1, 8, 8, 8]"},
      {"size that does not match the shape", replaced(xml_, "size=\"432\"", "size=\"430\""), blob_,
       "d.xml:18: layer 1: expected a `size` of its element count times 2 bytes, found 430"},
      {"negative dimension", replaced(xml_, "<dim>3</dim>", "<dim>-3</dim>"), blob_,
       "expected a static dimension from 0 to 2147483648 in <dim>, found \"-3\""},
      {"dimension too large to compute with", replaced(xml_, "<dim>3</dim>", "<dim>9223372036854775807</dim>"), blob_,
       "expected a static dimension from 0 to 2147483648 in <dim>, found \"9223372036854775807\""},
      {"dilation too large to compute with",
       replaced(xml_, "dilations=\"1, 1\"", "dilations=\"9223372036854775807, 1\""), blob_,
       "layer 3: expected a 4-dimensional map, a kernel of rank 4 and `strides`, `dilations`"},
      // Pads that keep the output's shape but move the map.
      {"convolution pads moved",
       replaced(xml_, "pads_begin=\"1, 1\" pads_end=\"1, 1\"", "pads_begin=\"0, 0\" pads_end=\"2, 2\""), blob_,
       "layer 10: expected a `data` that a \"GroupConvolution\" of the converted text form has, found strides=\"1, 1\" "
       "dilations=\"1, 1\" pads_begin=\"0, 0\" pads_end=\"2, 2\" auto_pad=\"explicit\""},
      {"output bound", replaced(xml_, "max=\"50000\"", "max=\"5000\""), blob_,
       "expected a `data` that a \"Clamp\" of the converted text form has, found min=\"0\" max=\"5000\""},
      {"division rounding", replaced(xml_, "m_pythondiv=\"true\"", "m_pythondiv=\"false\""), blob_,
       "expected a `data` that a \"Divide\" of the converted text form has"},
      {"upsampling modes traded",
       replaced(replaced(replaced(xml_, "\"align_corners\"", "\"@\""), "\"half_pixel\"", "\"align_corners\""),
                "\"@\"", "\"half_pixel\""),
       blob_, "coordinate_transformation_mode=\"align_corners\" nearest_mode=\"floor\" antialias=\"false\" "
              "pads_begin=\"0, 0, 0, 0\" pads_end=\"0, 0, 0, 0\" cube_coeff=\"-0.75\" for description layer"},
      {"edge backwards", replaced(xml_, "from-layer=\"0\" from-port=\"0\"", "from-layer=\"5\" from-port=\"0\""), blob_,
       "expected edge 5:0 -> 3:0 from a lower id"},
      {"missing edge", replaced(xml_, "\t\t<edge from-layer=\"0\" from-port=\"0\" to-layer=\"3\" to-port=\"0\" />\r\n", ""), blob_,
       "layer 0: expected a use of output port 0"},
      {"16-bit constant without its Convert", replaced(xml_, "destination_type=\"f32\"", "destination_type=\"f16\""),
       blob_, "layer 2: expected a \"Convert\" from a 16-bit constant to \"f32\""},
      {"ids out of order", replaced(xml_, "<layer id=\"2\"", "<layer id=\"7\""), blob_, "expected id 2"},
  };
  // Messages with a placeholder must match in full once the line is filled in; the others need
  // only appear somewhere in the error.
  for (const Case& c : cases) {
    const std::string message = failure(c.xml, c.blob);
    // "@" stands for the line of the fault: the last line of a cut text, the
    // line of a mismatched tag.
    std::string expected = c.message;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
      // A cut text fails at its end, and the malformed one at the mismatched closing tag.
      const std::size_t faultAt = c.name == std::string("malformed XML") ? c.xml.find("</layerz>") : c.xml.size();
      const auto line = 1 + std::count(c.xml.begin(), c.xml.begin() + static_cast<std::ptrdiff_t>(faultAt), '\n');
      expected.replace(at, 1, std::to_string(line));
      EXPECT_EQ(message, expected) << c.name;
      continue;
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

TEST_F(CheckerTest, ComparesCountsWithTheTextForm) {
  // Without the last relu the text form calls for one layer and one edge less.
  netdesc::Description linear = fixture_->description;
  // Description layer 21 set to a linear activation means the expected conversion lacks its relu,
  // while the pair under test still has it.
  for (netdesc::Key& k : linear.layers[21].keys) {
    if (k.name == "activation") k.value = "linear";
  }
  const TextForm text{&linear, &fixture_->blocks, {"d.weights", fixture_->weights}};
  const std::span<const std::uint8_t> xmlBytes(reinterpret_cast<const std::uint8_t*>(xml_.data()), xml_.size());
  // The pair is unchanged and only the text form differs, so the count comparison is what fails.
  const Status s = checkIrPair({"d.xml", xmlBytes}, {"d.bin", blob_}, text);
  // ASSERT ends the test here if the check passed, so s.error() is never read from a passing
  // status.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "d.xml: expected 184 layers and 203 edges for the text form, found 185 and 204");
}

}  // namespace
}  // namespace yat::irxml
