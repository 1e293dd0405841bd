/*
 * Checks XML text line by line and returns the first fault found. checkXmlText splits the text at
 * each LF, demands a CR before it, strips that CR and passes the line to checkLine for its bytes
 * and markup. The first line must then equal the declaration, and every later line goes to one
 * Nesting object, which carries the count of open elements from line to line. A fresh Nesting per
 * call keeps checks of different texts apart.
 */
#include "irxml/xml_text_rules.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace yat::irxml {
namespace {

// Formats a byte in upper-case hex, as 0xE9 for 233; eight chars hold the four characters and the
// terminator.
std::string byteText(unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02X", c);
  return buffer;
}

// One line without its CR LF, checked for its bytes and its markup.
Status checkLine(std::string_view file, std::size_t number, std::string_view line) {
  // Tab is the only control character allowed; a CR met here is a stray one, since the line's
  // closing CR has already been stripped.
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return errorAtLine(file, number, "ASCII text, found the byte " + byteText(c));
    if (c == '\r') return errorAtLine(file, number, "CR only as part of the CR LF that ends a line");
    if (c < 0x20 && c != '\t') return errorAtLine(file, number, "no control character, found " + byteText(c));
  }
  // The comment and DOCTYPE tests come before the general "<!" test so that they get their own
  // messages; CDATA falls to the general one.
  if (line.find("<!--") != std::string_view::npos) return errorAtLine(file, number, "no comment");
  if (line.find("<!DOCTYPE") != std::string_view::npos) return errorAtLine(file, number, "no DOCTYPE");
  if (line.find("<!") != std::string_view::npos) return errorAtLine(file, number, "no markup declaration or CDATA");
  // On the first line "<?" is let through here because checkXmlText then requires that line to be
  // exactly the declaration.
  if (number > 1 && line.find("<?") != std::string_view::npos) {
    return errorAtLine(file, number, "no declaration or processing instruction after the first line");
  }
  return {};
}

// Indentation: every element on a line of its own, one tab per level.
class Nesting {
 public:
  // depth_ counts open elements. A closing tag lowers it before the tab count is compared, so it
  // must sit at its opening tag's indent: "<a>" at 0 tabs opens level 1, "\t<b/>" and "\t<c>x</c>"
  // stay at 1, "</a>" drops to 0 and needs 0 tabs.
  Status line(std::string_view file, std::size_t number, std::string_view line) {
    std::size_t tabs = 0;
    while (tabs < line.size() && line[tabs] == '\t') ++tabs;
    const std::string_view rest = line.substr(tabs);
    if (rest.empty()) return errorAtLine(file, number, "an element on every line, found an empty line");
    if (rest.front() != '<') {
      return errorAtLine(file, number, "one tab per level of nesting before an element, found \"" +
                                           std::string(rest.substr(0, 1) == " " ? "a blank" : rest.substr(0, 16)) +
                                           "\"");
    }
    const bool closing = rest.starts_with("</");
    const bool selfClosing = rest.ends_with("/>");
    // An opening tag whose text and closing tag share its line neither opens nor closes a level.
    const bool inlineText = !closing && !selfClosing && rest.find("</") != std::string_view::npos;
    if (closing) {
      // More closing tags than opened elements.
      if (depth_ == 0) return errorAtLine(file, number, "a closing tag inside an element");
      --depth_;
    }
    if (tabs != depth_) {
      return errorAtLine(file, number, std::to_string(depth_) + " tab(s) for nesting level " + std::to_string(depth_) +
                                           ", found " + std::to_string(tabs));
    }
    if (!closing && !selfClosing && !inlineText) ++depth_;
    return {};
  }

 private:
  std::size_t depth_ = 0;
};

}  // namespace

Status checkXmlText(std::string_view file, std::string_view text) {
  // Checked first because these bytes are above 0x7F and would otherwise be reported only as
  // non-ASCII.
  if (text.starts_with("\xEF\xBB\xBF")) return errorAtLine(file, 1, "no byte-order mark");
  Nesting nesting;
  std::size_t number = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    // The last line needs its CR LF too, so text not ending in LF fails on its final line.
    if (lf == std::string_view::npos || !line.ends_with('\r')) {
      return errorAtLine(file, number, "CR LF at the end of the line");
    }
    line.remove_suffix(1);
    YAT_TRY(checkLine(file, number, line));
    if (number == 1) {
      if (line != kXmlDeclaration) {
        return errorAtLine(file, 1, "the declaration " + std::string(kXmlDeclaration) + " as the first line, found \"" +
                                        std::string(line.substr(0, 64)) + "\"");
      }
    } else {
      YAT_TRY(nesting.line(file, number, line));
    }
    // Steps past the LF; after the last CR LF start equals the size and the loop ends.
    start = end + 1;
    ++number;
  }
  // Empty text skips the loop, so its missing declaration is reported here.
  if (text.empty()) return errorAtLine(file, 1, "the declaration " + std::string(kXmlDeclaration));
  return {};
}

}  // namespace yat::irxml
