/*
 * Walks the resource directory depth-first from the root table at directory offset 0 through the
 * type, name and language levels. Each table header goes into image.resources.tables, and each
 * leaf data entry goes into image.resources.entries with its data RVA resolved to a file offset.
 * ResourceWalker keeps the state the recursion shares: a cursor bounded to the section's raw data,
 * the set of tables already reached, and the furthest end of any structure read. Errors name the
 * absolute file offset, which is the base plus the directory offset, wrapped in the file name and
 * "resource directory".
 */
#include "pe/pe_resources.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "core/byte_cursor.h"
#include "pe/pe_directories.h"

namespace yat::pe {
namespace {

// In a name field, a set bit means the low 31 bits give a string name's offset. In a target field,
// a set bit means a subdirectory table and a clear bit means a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;
// Characteristics, time stamp, two 16-bit versions and two 16-bit entry counts.
constexpr std::size_t kTableHeaderSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
// walk's level runs from 0 to 2 and indexes kLevelNames.
constexpr std::uint32_t kLevels = 3;

const char* const kLevelNames[kLevels] = {"type", "name", "language"};

class ResourceWalker {
 public:
  // `limited` ends where the resource section's raw data ends; `base` is the
  // file offset of the directory, from which every directory offset counts.
  ResourceWalker(PeImage& image, std::span<const std::uint8_t> limited, std::uint64_t base)
      : image_(image), base_(base), cursor_("", limited) {}

  // type and name carry the keys chosen at the levels above; both are empty at level 0. Depth
  // stays bounded because recursion happens only while level + 1 < kLevels.
  Status walk(std::uint32_t offset, std::uint32_t level, const ResourceName& type, const ResourceName& name) {
    // The set spans the whole walk, so a table reached from two parents fails just like a loop,
    // and it fails before any of its bytes are read.
    if (!visited_.insert(offset).second) {
      return fail(offset, std::string("each resource directory table to be reached once (a ") + kLevelNames[level] +
                              " table is reached again: the directory loops or shares a table)");
    }
    YAT_TRY(seek(offset, "a resource directory table"));
    const std::string tableName = std::string("a resource ") + kLevelNames[level] + " table";
    YAT_TRY(cursor_.need(kTableHeaderSize, tableName));
    YAT_ASSIGN(table, readTableHeader(offset, level, tableName));
    // Each count is at most 65535, so count is at most 131070 and count * 8 cannot overflow. Named
    // entries come first, then ID entries.
    const std::size_t count = std::size_t{table.namedEntries} + table.idEntries;
    YAT_TRY(cursor_.need(count * kEntrySize, std::to_string(count) + " entries of a resource " + kLevelNames[level] +
                                                 " table"));
    // Tables are recorded before their children, so the list is in preorder.
    image_.resources.tables.push_back(table);
    noteEnd(offset + kTableHeaderSize + count * kEntrySize);

    for (std::size_t i = 0; i < count; ++i) {
      // The position is recomputed from offset because walking an earlier entry's subtree moved
      // the cursor.
      const std::size_t entryAt = offset + kTableHeaderSize + i * kEntrySize;
      YAT_TRY(seek(entryAt, "a resource directory entry"));
      const std::string entryName = std::string("a resource ") + kLevelNames[level] + " entry's ";
      YAT_ASSIGN(nameField, cursor_.u32le(entryName + (level == 2 ? "language" : "name or ID")));
      YAT_ASSIGN(target, cursor_.u32le(entryName + "target offset"));
      // The table's first namedEntries entries are named, and the rest are IDs.
      const bool named = i < table.namedEntries;
      ResourceName key;
      if (named) {
        if ((nameField & kHighBit) == 0) return fail(entryAt, "a string name (the table counts it among its named entries)");
        if (level == 2) return fail(entryAt, "a numeric language ID, found a string");
        YAT_ASSIGN(text, readName(nameField & ~kHighBit));
        key.isString = true;
        key.text = std::move(text);
      } else {
        if (nameField > 0xFFFF) return fail(entryAt, "a 16-bit numeric ID, found " + hex(nameField));
        key.id = static_cast<std::uint16_t>(nameField);
      }
      const bool isTable = (target & kHighBit) != 0;
      if (level + 1 < kLevels) {
        if (!isTable) return fail(entryAt, std::string("a subdirectory below a ") + kLevelNames[level] + " entry");
        // At level 0 the key becomes the type, and at level 1 it becomes the name. For example,
        // type "DATA" and then ID 7 reach level 2 as walk(..., 2, DATA, 7).
        YAT_TRY(walk(target & ~kHighBit, level + 1, level == 0 ? key : type, level == 1 ? key : name));
      } else {
        if (isTable) return fail(entryAt, "a data entry below a language (the directory is deeper than three levels)");
        YAT_TRY(readData(target, type, name, key.id));
      }
    }
    return {};
  }

  // The furthest directory-relative end of any table, entry, name string or data entry read; the
  // resource data itself is not counted.
  std::uint32_t structuresEnd() const { return structuresEnd_; }

 private:
  // The caller has already required all 16 header bytes, so these reads run in field order.
  Expected<ResourceTable> readTableHeader(std::uint32_t offset, std::uint32_t level, const std::string& what) {
    ResourceTable table;
    table.offset = offset;
    table.level = level;
    YAT_ASSIGN(characteristics, cursor_.u32le("the characteristics of " + what));
    YAT_ASSIGN(stamp, cursor_.u32le("the time stamp of " + what));
    YAT_ASSIGN(major, cursor_.u16le("the major version of " + what));
    YAT_ASSIGN(minor, cursor_.u16le("the minor version of " + what));
    YAT_ASSIGN(named, cursor_.u16le("the named entry count of " + what));
    YAT_ASSIGN(ids, cursor_.u16le("the ID entry count of " + what));
    table.characteristics = characteristics;
    table.timeDateStamp = stamp;
    table.majorVersion = major;
    table.minorVersion = minor;
    table.namedEntries = named;
    table.idEntries = ids;
    return table;
  }

  // Directory offsets are made absolute so that messages point into the file.
  Error fail(std::uint64_t offset, std::string_view expected) const {
    return expectedAtOffset(base_ + offset, expected);
  }

  void noteEnd(std::uint64_t end) {
    structuresEnd_ = std::max(structuresEnd_, static_cast<std::uint32_t>(end));
  }

  Expected<std::string> readName(std::uint32_t offset) {
    YAT_TRY(seek(offset, "a resource name string"));
    YAT_ASSIGN(length, cursor_.u16le("the length of a resource name string"));
    YAT_ASSIGN(chars, cursor_.bytes(std::size_t{length} * 2, "the characters of a resource name string"));
    noteEnd(offset + 2 + std::uint64_t{length} * 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      const auto ch = static_cast<std::uint16_t>(chars[2 * i] | (chars[2 * i + 1] << 8));
      if (ch >= 0x20 && ch < 0x7F) {
        text.push_back(static_cast<char>(ch));
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", ch);
        text += buf;
      }
    }
    return text;
  }

  // The data entry holds an RVA, not a directory offset, so it goes through rvaToOffset together
  // with its size.
  Status readData(std::uint32_t offset, const ResourceName& type, const ResourceName& name, std::uint16_t language) {
    YAT_TRY(seek(offset, "a resource data entry"));
    YAT_TRY(cursor_.need(kDataEntrySize, "a resource data entry"));
    ResourceEntry e;
    e.type = type;
    e.name = name;
    e.language = language;
    YAT_ASSIGN(dataRva, cursor_.u32le("a resource data entry's data RVA"));
    YAT_ASSIGN(size, cursor_.u32le("a resource data entry's size"));
    YAT_ASSIGN(codePage, cursor_.u32le("a resource data entry's code page"));
    YAT_ASSIGN(reserved, cursor_.u32le("a resource data entry's reserved field"));
    e.dataRva = dataRva;
    e.size = size;
    e.codePage = codePage;
    e.reserved = reserved;
    noteEnd(offset + kDataEntrySize);
    YAT_ASSIGN(fileOffset, rvaToOffset(image_, e.dataRva, e.size,
                                       "the data of resource " + type.display() + " " + name.display()));
    e.fileOffset = fileOffset;
    image_.resources.entries.push_back(std::move(e));
    return {};
  }

  Status seek(std::uint64_t offset, std::string_view what) { return cursor_.seek(base_ + offset, what); }

  PeImage& image_;
  std::uint64_t base_;
  ByteCursor cursor_;
  std::set<std::uint32_t> visited_;
  std::uint32_t structuresEnd_ = 0;
};

}  // namespace

// An absent resource directory leaves image.resources as it is and succeeds.
Status readResourceDirectory(PeImage& image, std::span<const std::uint8_t> bytes) {
  const DataDirectory dir = image.directory(kDirResource);
  if (!dir.present()) return {};
  // At least one table header must be readable at the directory's RVA.
  auto section = cursorAtRva(image, bytes, dir.rva, kTableHeaderSize, "the resource directory");
  if (!section) return addContext(image.file, addContext("resource directory", section.takeError()));
  ResourceWalker walker(image, section->data(), section->offset());
  YAT_TRY(withContext(image.file, withContext("resource directory", walker.walk(0, 0, {}, {}))));
  // Stored only after the whole walk has succeeded.
  image.resources.structuresEnd = walker.structuresEnd();
  return {};
}

}  // namespace yat::pe
