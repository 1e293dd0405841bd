// Groups the lines of a description into sections of key lines, keeping
// the comments of each section (the input names of "[net]" live there).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "netdesc/description.h"
#include "netdesc/text_lines.h"

namespace yat::netdesc {

struct RawSection {
  std::string_view name;
  std::size_t headerLine = 0;
  std::vector<Key> keys;
  std::vector<TextLine> comments;  // kept for the input names of "[net]"
};

// Fails on a malformed header or key line, a key line before "[net]", a
// second "[net]" and a key written twice in one section.
Expected<std::vector<RawSection>> groupSections(std::string_view file, const std::vector<TextLine>& lines);

// The key of that name, or null.
const Key* findKey(const std::vector<Key>& keys, std::string_view name);

}  // namespace yat::netdesc
