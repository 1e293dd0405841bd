/*
 * Runs splitLines and checkBlankLines together on CR LF texts built with crlf, and separately
 * checks line kinds and numbering. Each failing case gives the first rule broken and its line.
 */
#include "netdesc/text_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "netdesc/test_text.h"

namespace yat::netdesc {
namespace {

using testing::crlf;

struct TextCase {
  const char* name;
  std::string text;
  std::string error;  // empty: accepted
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextRules : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRules, AcceptsOrNamesLineAndFault) {
  const TextCase& c = GetParam();
  Status status;
  auto lines = splitLines("d.cfg", c.text);
  // A splitting error ends the case, so checkBlankLines only sees texts whose bytes have passed.
  if (!lines) status = lines.takeError();
  else status = checkBlankLines("d.cfg", *lines);
  if (c.error.empty()) {
    EXPECT_TRUE(status.ok()) << status.error().message;
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRules,
    ::testing::Values(
        TextCase{"OneEmptyLineAtEnd", crlf("[net]\na = 1\n\n[x]\nb = 2\n\n"), ""},
        TextCase{"TwoEmptyLinesAtEnd", crlf("[net]\na = 1\n\n[x]\nb = 2\n\n\n"), ""},
        TextCase{"CommentedSectionAfterBlank", crlf("[net]\na = 1\n\n# [tile]\n# b = 2\n\n[x]\nb = 2\n\n"), ""},
        TextCase{"NoEmptyLineAtEnd", crlf("[net]\na = 1\n"), "d.cfg:3: expected an empty line at the end of the text"},
        TextCase{"ThreeEmptyLinesAtEnd", crlf("[net]\na = 1\n\n\n\n"),
                 "d.cfg:5: expected at most two empty lines at the end of the text"},
        TextCase{"HeaderWithoutBlankBefore", crlf("[net]\na = 1\n[x]\nb = 2\n\n"),
                 "d.cfg:3: expected an empty line before this section header"},
        TextCase{"CommentedSectionWithoutBlank", crlf("[net]\na = 1\n# [tile]\n\n[x]\nb = 2\n\n"),
                 "d.cfg:3: expected an empty line before this section header"},
        TextCase{"BlankInsideSection", crlf("[net]\na = 1\n\nb = 2\n\n"),
                 "d.cfg:3: expected no empty line here (one stands only before a section header or a "
                 "commented-out section)"},
        TextCase{"TwoBlanksBeforeHeader", crlf("[net]\na = 1\n\n\n[x]\nb = 2\n\n"),
                 "d.cfg:3: expected no empty line here (one stands only before a section header or a "
                 "commented-out section)"},
        TextCase{"LoneLineFeed", "[net]\r\na = 1\n\r\n", "d.cfg:2: expected the line end CR LF, found a lone LF"},
        TextCase{"LoneCarriageReturn", "[net]\ra = 1\r\n\r\n", "d.cfg:1: expected the line end CR LF, found a lone CR"},
        TextCase{"Tab", crlf("[net]\na =\t1\n\n"),
                 "d.cfg:2: expected printable ASCII (0x20 to 0x7E), found the byte 0x09"},
        TextCase{"NulByte", std::string("[net]\r\na = 1\0\r\n\r\n", 15),
                 "d.cfg:2: expected printable ASCII (0x20 to 0x7E), found the byte 0x00"},
        TextCase{"HighByte", crlf("[net]\na = \xC3\xA9\n\n"),
                 "d.cfg:2: expected printable ASCII (0x20 to 0x7E), found the byte 0xC3"},
        TextCase{"LastLineWithoutLineEnd", "[net]\r\na = 1", "d.cfg:2: expected CR LF at the end of the last line"},
        TextCase{"LeadingBlank", crlf("[net]\n a = 1\n\n"),
                 "d.cfg:2: expected a line that neither begins nor ends with a blank"},
        TextCase{"TrailingBlank", crlf("[net]\na = 1 \n\n"),
                 "d.cfg:2: expected a line that neither begins nor ends with a blank"},
        TextCase{"OnlyEmptyLines", crlf("\n\n"), "d.cfg:1: expected \"[net]\" on the first line"}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST(SplitLines, ClassifiesEveryLineAndNumbersFromOne) {
  const std::string text = crlf("[net]\n# c\na = 1\n\n# [tile]\n");
  auto lines = splitLines("d.cfg", text);
  ASSERT_TRUE(lines) << lines.error().message;
  ASSERT_EQ(lines->size(), 5u);
  EXPECT_EQ((*lines)[0].kind, LineKind::Header);
  EXPECT_EQ((*lines)[1].kind, LineKind::Comment);
  EXPECT_EQ((*lines)[2].kind, LineKind::Key);
  EXPECT_EQ((*lines)[2].text, "a = 1");
  EXPECT_EQ((*lines)[3].kind, LineKind::Blank);
  EXPECT_EQ((*lines)[4].kind, LineKind::CommentedSection);
  EXPECT_EQ((*lines)[4].number, 5u);
}

// An empty text gives an empty vector rather than an error; the missing "[net]" is reported by
// checkBlankLines instead.
TEST(SplitLines, EmptyTextHasNoLines) {
  auto lines = splitLines("d.cfg", "");
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty());
}

}  // namespace
}  // namespace yat::netdesc
