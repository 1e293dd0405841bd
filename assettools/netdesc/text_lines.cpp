/*
 * Splits a description text into numbered, classified lines and checks the byte-level and
 * blank-line rules. splitLines runs first and returns views into the text, so the text must
 * outlive the lines it returns. checkBlankLines then judges only the kinds and numbers of those
 * lines.
 */
#include "netdesc/text_lines.h"

#include <algorithm>
#include <string>

namespace yat::netdesc {
namespace {

// Requiring a size above 4 demands at least one character between "# [" and "]", so "# []" is
// classed as a plain comment.
bool isCommentedSection(std::string_view line) {
  // "# [tile]": a whole section kept in the text behind "# ".
  return line.size() > 4 && line.substr(0, 3) == "# [" && line.back() == ']';
}

// Only the first character decides the kind; any non-empty line not opening with '#' or '[' is a
// key line.
LineKind classify(std::string_view line) {
  if (line.empty()) return LineKind::Blank;
  if (line.front() == '#') return isCommentedSection(line) ? LineKind::CommentedSection : LineKind::Comment;
  if (line.front() == '[') return LineKind::Header;
  return LineKind::Key;
}

// Writes two uppercase hex digits, so a tab byte is reported as 0x09.
std::string byteName(unsigned char c) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string s = "0x";
  s += kHex[c >> 4];
  s += kHex[c & 0xF];
  return s;
}

}  // namespace

std::string excerpt(std::string_view token) {
  if (token.size() <= kExcerptLength) return std::string(token);
  return std::string(token.substr(0, kExcerptLength)) + "...";
}

Expected<std::vector<TextLine>> splitLines(std::string_view fileName, std::string_view text) {
  std::vector<TextLine> lines;
  // Each line of a well-formed text ends with CR LF, so counting the LF bytes gives its line
  // count.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::size_t lineNumber = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Printable bytes only extend the current line; every other byte either ends a line or fails.
    if (c >= 0x20 && c <= 0x7E) continue;
    // The i + 1 < size test guards the lookahead, so a CR as the last byte falls through to the
    // lone-CR error.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      const std::string_view line = text.substr(start, i - start);
      if (!line.empty() && (line.front() == ' ' || line.back() == ' ')) {
        return errorAtLine(fileName, lineNumber, "a line that neither begins nor ends with a blank");
      }
      lines.push_back(TextLine{line, lineNumber, classify(line)});
      ++lineNumber;
      // Skips the LF as well, so the next line starts just after it.
      ++i;
      start = i + 1;
      continue;
    }
    if (c == '\r' || c == '\n') {
      return errorAtLine(fileName, lineNumber, std::string("the line end CR LF, found a lone ") + std::string(c == '\r' ? "CR" : "LF"));
    }
    return errorAtLine(fileName, lineNumber,
                       "printable ASCII (0x20 to 0x7E), found the byte " + byteName(c));
  }
  // Bytes after the last CR LF form an unfinished line. An empty text passes here with no lines
  // and is rejected later by checkBlankLines.
  if (start != text.size()) return errorAtLine(fileName, lineNumber, "CR LF at the end of the last line");
  return lines;
}

Status checkBlankLines(std::string_view fileName, const std::vector<TextLine>& lines) {
  // The trailing run of empty lines: one or two.
  std::size_t trailing = 0;
  while (trailing < lines.size() && lines[lines.size() - 1 - trailing].kind == LineKind::Blank) ++trailing;
  if (trailing == lines.size()) return errorAtLine(fileName, 1, "\"[net]\" on the first line");
  const std::size_t body = lines.size() - trailing;
  // With no trailing blank the error names the line that would follow the last one. With three
  // trailing blanks it names the third of them.
  if (trailing == 0) return errorAtLine(fileName, lines.size() + 1, "an empty line at the end of the text");
  if (trailing > 2) return errorAtLine(fileName, lines[body + 2].number, "at most two empty lines at the end of the text");

  for (std::size_t i = 0; i < body; ++i) {
    const TextLine& line = lines[i];
    // The first line may open a section with no blank before it. Two blanks before a header fail
    // at the first of them, because the line after it is blank too.
    const bool opensSection = line.kind == LineKind::Header || line.kind == LineKind::CommentedSection;
    if (line.kind == LineKind::Blank) {
      const LineKind next = lines[i + 1].kind;  // i + 1 <= body, never past the end
      if (next != LineKind::Header && next != LineKind::CommentedSection) {
        return errorAtLine(fileName, line.number,
                           "no empty line here (one stands only before a section header or a commented-out section)");
      }
    } else if (opensSection && i > 0 && lines[i - 1].kind != LineKind::Blank) {
      return errorAtLine(fileName, line.number, "an empty line before this section header");
    }
  }
  return {};
}

}  // namespace yat::netdesc
