// Builds small PE32+ images in memory for the reader's tests and the fuzzer's
// seed: headers, a .text section holding a little code, a one-entry function
// table and its unwind information, and a .rsrc section holding a three-level
// resource directory. The offsets of every structure are kept so a test can
// damage one field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yat::pe::test_images {

struct TestResource {
  std::string typeName;  // empty: numeric type typeId
  std::uint16_t typeId = 0;
  std::uint16_t id = 0;
  std::uint16_t language = 0x0407;
  std::vector<std::uint8_t> data;
};

struct TestImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t peOffset = 0;
  std::uint32_t optionalOffset = 0;     // file offset of the optional header
  std::uint32_t sectionTableOffset = 0;
  std::uint32_t textRva = 0;
  std::uint32_t textFileOffset = 0;
  std::uint32_t codeSize = 0;           // the function at textRva, the entry point
  std::uint32_t functionTableRva = 0;   // one entry: [textRva, textRva + codeSize)
  std::uint32_t unwindInfoRva = 0;
  std::uint32_t rsrcRva = 0;
  std::uint32_t rsrcFileOffset = 0;
  // Offsets from the start of the resource directory.
  std::vector<std::uint32_t> typeTables;   // one per type, in order
  std::vector<std::uint32_t> nameTables;   // one per type and ID, in order
  std::vector<std::uint32_t> dataEntries;  // one per resource, in order
  std::vector<std::uint32_t> strings;      // one per named type

  std::uint32_t directoryFieldOffset(std::size_t index) const {
    return optionalOffset + 112 + 8 * static_cast<std::uint32_t>(index);
  }
  // The file offset of `rva` inside .text.
  std::uint32_t textOffset(std::uint32_t rva) const { return textFileOffset + (rva - textRva); }
  void put16(std::size_t at, std::uint16_t value);
  void put32(std::size_t at, std::uint32_t value);
  // put32 at an offset within the resource directory.
  void putResource32(std::uint32_t at, std::uint32_t value) { put32(rsrcFileOffset + at, value); }
};

// `resources` in directory order: named types by name, then numeric types,
// IDs ascending; one language per type and ID.
TestImage buildTestImage(const std::vector<TestResource>& resources);

// Two named types and the manifest type, data of sizes that need fill.
std::vector<TestResource> sampleResources();

}  // namespace yat::pe::test_images
