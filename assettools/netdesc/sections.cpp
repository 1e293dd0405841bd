/*
 * Turns classified text lines into raw sections. A header opens a section, key lines are split
 * into name and value and appended to the open section, and comment lines are kept with it. A
 * small hash index of the open section's key names catches a name written twice; it is cleared at
 * each header, so the check applies within one section. Section names and the indexed key names
 * are views into the lines' text, so the caller must keep the lines alive. The first section must
 * be "[net]" and no later one may be.
 */
#include "netdesc/sections.h"

#include <algorithm>
#include <string>
#include <cstdint>
#include <functional>
#include <utility>

namespace yat::netdesc {
namespace {

// Section names allow upper case; key names, checked by isKeyChar, do not.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The keys of one section by name, for the duplicate check: open addressing
// over one flat array kept at most half full, each slot holding a hash and
// an index into the names in text order. A lookup touches a slot or two, so
// the check stays linear in the section's length and light on memory.
class KeyIndex {
 public:
  // The line of an earlier key of this name, or 0 once this one is recorded.
  std::size_t insert(std::string_view name, std::size_t line) {
    // Keeps the table at most half full counting the name about to go in, so probing always
    // reaches an empty slot. The first call finds zero slots and grows to 64.
    if (2 * (names_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    // Linear probing. Sizes are powers of two (64, then doubling), so masking with size minus one
    // wraps the index.
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        names_.push_back({name, line});
        // Stores names_.size() after the push, which is the 1-based entry for the new name.
        slot = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(names_.size())};
        return 0;
      }
      const auto& [earlier, earlierLine] = names_[slot.entry - 1];
      // Comparing the upper half of the hash skips most string compares on a collision. A match
      // returns the earlier line and leaves the index unchanged.
      if (slot.hash == static_cast<std::uint32_t>(hash >> 32) && earlier == name) return earlierLine;
    }
  }

  void clear() {
    names_.clear();
    slots_.clear();
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;   // the upper half of the name's hash
    std::uint32_t entry = 0;  // 1 + index into names_; 0 for an empty slot
  };

  // Slots keep only half of each hash, so every name is hashed again from names_ when the table
  // doubles; names_ keeps its order and indices.
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
      const std::uint64_t hash = std::hash<std::string_view>{}(names_[i].first);
      std::size_t at = hash & (slots_.size() - 1);
      while (slots_[at].entry != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = Slot{static_cast<std::uint32_t>(hash >> 32), i + 1};
    }
  }

  // Name view and line pairs in insertion order; the views must outlive the index.
  std::vector<std::pair<std::string_view, std::size_t>> names_;
  std::vector<Slot> slots_;
};

std::string quoted(std::string_view s) { return "\"" + excerpt(s) + "\""; }

// Splits at the first " = " with both spaces required, so "size=3" fails. A '#' in the value
// starts a trailing comment, which is cut off along with the spaces before it, e.g. "size = 3  #
// kernel" gives the value "3".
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
  // Trailing blanks are trimmed only before a '#', so "3 " with no comment fails here.
  if (value.find(' ') != std::string_view::npos) {
    return errorAtLine(file, line.number, std::string("a value without blanks, found ") + quoted(value));
  }
  return Key{std::string(key), std::string(value), line.number};
}

}  // namespace

// Example: the lines "[net]", "width = 416", "[convolutional]" and "size = 3" give two sections
// with one key each.
Expected<std::vector<RawSection>> groupSections(std::string_view file, const std::vector<TextLine>& lines) {
  std::vector<RawSection> sections;
  KeyIndex keys;  // of the open section, viewing the text
  for (const TextLine& line : lines) {
    switch (line.kind) {
      case LineKind::Blank: break;
      case LineKind::Comment:
      case LineKind::CommentedSection:
        // Comments before the first header have no section and are dropped.
        if (!sections.empty()) sections.back().comments.push_back(line);
        break;
      case LineKind::Header: {
        const std::string_view t = line.text;
        // The name is the text between the first and last characters. The first character is taken
        // as the bracket without a check here, while the last must be ']'.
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
        // Each section has its own key namespace, so "size" may recur in the next section.
        keys.clear();
        break;
      }
      case LineKind::Key: {
        if (sections.empty()) return errorAtLine(file, line.number, "\"[net]\" on the first line");
        YAT_ASSIGN(key, parseKeyLine(file, line));
        // Indexes a view into the line's text rather than key.name. The key's string moves into
        // the section's vector, which can reallocate, while the lines outlive this function.
        const std::string_view name = line.text.substr(0, key.name.size());
        if (const std::size_t earlier = keys.insert(name, line.number); earlier != 0) {
          return errorAtLine(file, line.number, "`" + excerpt(name) + "` only once in a section (first on line " +
                                                    std::to_string(earlier) + ")");
        }
        sections.back().keys.push_back(std::move(key));
        break;
      }
    }
  }
  return sections;
}

// Returns the first match of a linear scan. In groupSections output, a name appears at most once
// per section.
const Key* findKey(const std::vector<Key>& keys, std::string_view name) {
  for (const Key& k : keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

}  // namespace yat::netdesc
