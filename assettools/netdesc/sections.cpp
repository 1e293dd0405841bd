#include "netdesc/sections.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace yat::netdesc {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

std::string quoted(std::string_view s) { return "\"" + excerpt(s) + "\""; }

Expected<Key> parseKeyLine(std::string_view file, const TextLine& line) {
  const std::string_view text = line.text;
  const std::size_t eq = text.find(" = ");
  if (eq == std::string_view::npos) {
    return errorAtLine(file, line.number, std::string("a key line \"key = value\", found ") + quoted(text));
  }
  const std::string_view key = text.substr(0, eq);
  if (key.empty() || !std::all_of(key.begin(), key.end(), isKeyChar)) {
    return errorAtLine(file, line.number, std::string("a key of lower-case letters, digits and underscores, found ") + quoted(key));
  }
  std::string_view value = text.substr(eq + 3);
  const std::size_t hash = value.find('#');
  if (hash != std::string_view::npos) {
    value = value.substr(0, hash);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  }
  if (value.empty()) return errorAtLine(file, line.number, "a value after \"" + excerpt(key) + " = \"");
  if (value.find(' ') != std::string_view::npos) {
    return errorAtLine(file, line.number, std::string("a value without blanks, found ") + quoted(value));
  }
  return Key{std::string(key), std::string(value), line.number};
}

}  // namespace

Expected<std::vector<RawSection>> groupSections(std::string_view file, const std::vector<TextLine>& lines) {
  std::vector<RawSection> sections;
  // The keys of the open section by name, viewing the text: one lookup per
  // key line keeps the duplicate check linear in the section's length.
  std::unordered_map<std::string_view, std::size_t> keyLines;
  for (const TextLine& line : lines) {
    switch (line.kind) {
      case LineKind::Blank: break;
      case LineKind::Comment:
      case LineKind::CommentedSection:
        if (!sections.empty()) sections.back().comments.push_back(line);
        break;
      case LineKind::Header: {
        const std::string_view t = line.text;
        const std::string_view name = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view();
        if (t.back() != ']' || name.empty() || !std::all_of(name.begin(), name.end(), isNameChar)) {
          return errorAtLine(file, line.number,
                             "a section header \"[name]\" (letters, digits, underscores), found " + quoted(t));
        }
        if (sections.empty() && name != "net") return errorAtLine(file, line.number, "\"[net]\" on the first line");
        if (!sections.empty() && name == "net") {
          return errorAtLine(file, line.number, "a layer section; \"[net]\" stands only on the first line");
        }
        sections.push_back(RawSection{name, line.number, {}, {}});
        // A fresh map rather than clear(), which would walk every bucket of
        // a long section again at each later header.
        if (!keyLines.empty()) keyLines = {};
        break;
      }
      case LineKind::Key: {
        if (sections.empty()) return errorAtLine(file, line.number, "\"[net]\" on the first line");
        YAT_ASSIGN(key, parseKeyLine(file, line));
        const std::string_view name = line.text.substr(0, key.name.size());
        const auto [earlier, inserted] = keyLines.emplace(name, line.number);
        if (!inserted) {
          return errorAtLine(file, line.number, "`" + excerpt(name) + "` only once in a section (first on line " +
                                                    std::to_string(earlier->second) + ")");
        }
        sections.back().keys.push_back(std::move(key));
        break;
      }
    }
  }
  return sections;
}

const Key* findKey(const std::vector<Key>& keys, std::string_view name) {
  for (const Key& k : keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

}  // namespace yat::netdesc
