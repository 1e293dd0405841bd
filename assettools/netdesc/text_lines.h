// Line-level rules of a description text: printable ASCII, CR LF line ends,
// no blank at either end of a line, and where empty lines may stand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace yat::netdesc {

enum class LineKind { Blank, Comment, CommentedSection, Header, Key };

struct TextLine {
  std::string_view text;  // without its CR LF
  std::size_t number = 0;  // 1-based
  LineKind kind = LineKind::Blank;
};

// A token as error messages quote it: a long one is cut to its first
// kExcerptLength characters and "...", so one bad line gives one short message.
inline constexpr std::size_t kExcerptLength = 40;
std::string excerpt(std::string_view token);

// Splits at every CR LF; fails on any other byte outside 0x20..0x7E, on a
// bare CR or LF, on a missing final CR LF and on a line with a blank at an end.
Expected<std::vector<TextLine>> splitLines(std::string_view fileName, std::string_view text);

// The blank-line layout: one blank line before every section header but the
// first line and before every commented-out section, none elsewhere, and one
// or two empty lines at the end of the text.
Status checkBlankLines(std::string_view fileName, const std::vector<TextLine>& lines);

}  // namespace yat::netdesc
