/*
 * Builds a test PE32+ image in two passes. planDirectory first fixes the offset of every resource
 * structure and datum and records them in img, and the writers then emit the headers, the two
 * section headers, .text and .rsrc in file order. The headers take the first 0x200 bytes, .text
 * sits at file offset 0x200 and RVA 0x1000, and .rsrc at 0x400 and 0x2000. Resources are grouped
 * by runs of equal type, and each resource gets its own name table with one language entry. The
 * writers emit structures in exactly the planned order, so the recorded offsets match the bytes
 * without any seeking.
 */
#include "pe/test_image_builder.h"

#include "core/byte_writer.h"

namespace yat::pe::test_images {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kPeOffset = 0x40;
// 112 fixed bytes plus 16 data directories of 8 bytes each.
constexpr std::uint32_t kOptionalHeaderSize = 240;
constexpr std::uint32_t kHighBit = 0x80000000u;
// Inside .text: the code, then the function table, then the unwind information.
constexpr std::uint32_t kCodeSize = 0x10;
constexpr std::uint32_t kFunctionTableAt = 0x100;
constexpr std::uint32_t kUnwindInfoAt = 0x120;

// Rounds up to a multiple of a, so alignUp(0x1D, 8) is 0x20.
std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }
std::uint32_t count(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Where each structure of the resource directory and each datum lies, as
// offsets from the start of the directory.
struct DirectoryPlan {
  // Only adjacent resources with equal typeName and typeId share a group.
  std::vector<std::vector<std::size_t>> types;  // resource indices grouped by type, in order
  // Indexed by resource index, giving the datum's offset from the directory start.
  std::vector<std::uint32_t> dataAt;
  // The end of the last datum, not rounded.
  std::uint32_t size = 0;
};

// With sampleResources the groups are [[0,1],[2],[3]]. The root ends at 40 and the type tables sit
// at 40, 72 and 96. The name tables sit at 120, 144, 168 and 192, the data entries at 216, 232,
// 248 and 264, and the strings at 280 and 290. The data then sits at 304, 320, 336 and 360, giving
// a size of 365.
DirectoryPlan planDirectory(const std::vector<TestResource>& resources, TestImage& img) {
  DirectoryPlan plan;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const bool sameType = !plan.types.empty() &&
                          resources[plan.types.back().front()].typeName == resources[i].typeName &&
                          resources[plan.types.back().front()].typeId == resources[i].typeId;
    if (sameType) {
      plan.types.back().push_back(i);
    } else {
      plan.types.push_back({i});
    }
  }
  // Root, type tables, name tables, data entries, strings, data.
  std::uint32_t at = 16 + 8 * count(plan.types.size());
  for (const auto& t : plan.types) {
    img.typeTables.push_back(at);
    at += 16 + 8 * count(t.size());
  }
  // Each name table is a 16-byte header followed by a single language entry.
  for (std::size_t i = 0; i < resources.size(); ++i, at += 16 + 8) img.nameTables.push_back(at);
  for (std::size_t i = 0; i < resources.size(); ++i, at += 16) img.dataEntries.push_back(at);
  for (const auto& t : plan.types) {
    const TestResource& r = resources[t.front()];
    // Numeric types have no name string.
    if (r.typeName.empty()) continue;
    img.strings.push_back(at);
    at += 2 + 2 * count(r.typeName.size());
  }
  for (const TestResource& r : resources) {
    // Each datum starts on an 8-byte boundary.
    at = alignUp(at, 8);
    plan.dataAt.push_back(at);
    at += count(r.data.size());
  }
  plan.size = at;
  return plan;
}

// The word at 0x3C points to the signature at 0x40. Machine 0x8664 is x86-64.
void writeDosAndFileHeader(ByteWriter& w) {
  w.text("MZ");
  w.fill(0x3C - w.size());
  w.u32le(kPeOffset);
  w.fill(kPeOffset - w.size());
  // The length is given explicitly so that the two zero bytes are written.
  w.text(std::string_view("PE\0\0", 4));
  w.u16le(0x8664);               // machine
  w.u16le(2);                    // sections
  w.fill(12);                    // time stamp, symbol table
  w.u16le(kOptionalHeaderSize);
  w.u16le(0x2022);               // executable, large-address aware, DLL
}

// 0x20B is the PE32+ magic.
void writeOptionalHeader(ByteWriter& w, const TestImage& img, std::uint32_t rsrcSize) {
  const std::size_t start = w.size();
  w.u16le(0x20B);
  w.fill(14);                    // linker version, code and data sizes
  w.u32le(img.textRva);          // entry point
  w.u32le(0);                    // base of code
  w.u64le(0x180000000ull);       // image base
  w.u32le(kSectionAlignment);
  w.u32le(kFileAlignment);
  w.u16le(6);                    // operating-system version 6.0
  w.u16le(0);
  w.u32le(0);                    // image version
  w.u16le(6);                    // subsystem version 6.0
  w.u16le(0);
  w.u32le(0);                    // Win32 version
  // .rsrc is the last section, so the image ends at its RVA plus its size rounded to the section
  // alignment.
  w.u32le(img.rsrcRva + alignUp(rsrcSize, kSectionAlignment));  // image size
  w.u32le(kFileAlignment);       // headers size
  w.u32le(0);                    // checksum
  w.u16le(2);                    // Windows GUI
  w.u16le(0x4160);               // guard, NX, dynamic base, high-entropy VA
  w.fill(36);                    // stack, heap, loader flags
  w.u32le(16);                   // data directories
  for (std::size_t d = 0; d < 16; ++d) {
    if (d == 2) {
      w.u32le(img.rsrcRva);
      // The size runs to the end of the last data entry, so it excludes name strings and data.
      // With no resources it covers only the root header.
      w.u32le(img.dataEntries.empty() ? 16 : img.dataEntries.back() + 16);
    } else if (d == 3) {
      w.u32le(img.functionTableRva);
      // One function table entry: begin, end and unwind RVAs.
      w.u32le(12);
    } else {
      w.u64le(0);
    }
  }
  // Pads to the size the file header declares.
  w.fill(kOptionalHeaderSize - (w.size() - start));
}

// A 40-byte header: 8-byte name, four u32 fields, 12 zero bytes, then the characteristics.
void writeSectionHeader(ByteWriter& w, std::string_view name, std::uint32_t virtualSize, std::uint32_t rva,
                        std::uint32_t rawSize, std::uint32_t rawAt, std::uint32_t characteristics) {
  w.text(name);
  w.fill(8 - name.size());
  w.u32le(virtualSize);
  w.u32le(rva);
  w.u32le(rawSize);
  w.u32le(rawAt);
  w.fill(12);
  w.u32le(characteristics);
}

// The code (a return), one function table entry for it and its unwind
// information: version 1, no prologue, no codes.
void writeText(ByteWriter& w, const TestImage& img) {
  const std::size_t start = w.size();
  w.u8(0xC3);
  // 0xCC fills the gap between the code and the function table.
  w.fill(kFunctionTableAt - (w.size() - start), 0xCC);
  w.u32le(img.textRva);
  w.u32le(img.textRva + kCodeSize);
  w.u32le(img.unwindInfoRva);
  w.fill(kUnwindInfoAt - (w.size() - start));
  w.u32le(0x00000001);
  // .text is exactly one file-alignment unit, matching its raw size in the section header.
  w.fill(kFileAlignment - (w.size() - start));
}

void writeTable(ByteWriter& w, std::size_t named, std::size_t ids) {
  w.fill(12);  // characteristics, time stamp, version
  w.u16le(static_cast<std::uint16_t>(named));
  w.u16le(static_cast<std::uint16_t>(ids));
}

void writeResourceDirectory(ByteWriter& w, const std::vector<TestResource>& resources, const DirectoryPlan& plan,
                            const TestImage& img) {
  const std::size_t start = w.size();
  std::size_t namedTypes = 0;
  // The root lists named types first. The reader treats its first namedEntries entries as named,
  // so named types must precede numeric ones in the input.
  for (const auto& t : plan.types) namedTypes += resources[t.front()].typeName.empty() ? 0 : 1;
  writeTable(w, namedTypes, plan.types.size() - namedTypes);
  for (std::size_t ti = 0, si = 0; ti < plan.types.size(); ++ti) {
    const TestResource& first = resources[plan.types[ti].front()];
    // si advances only for named types, in step with img.strings.
    w.u32le(first.typeName.empty() ? first.typeId : kHighBit | img.strings[si++]);
    w.u32le(kHighBit | img.typeTables[ti]);
  }
  for (std::size_t ti = 0, ri = 0; ti < plan.types.size(); ++ti) {
    writeTable(w, 0, plan.types[ti].size());
    for (std::size_t k : plan.types[ti]) {
      w.u32le(resources[k].id);
      w.u32le(kHighBit | img.nameTables[ri++]);
    }
  }
  // The groups are consecutive runs, so order is 0..n-1 ascending.
  std::vector<std::size_t> order;
  for (const auto& t : plan.types) order.insert(order.end(), t.begin(), t.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    writeTable(w, 0, 1);
    w.u32le(resources[order[i]].language);
    // The high bit is clear, so this target is a data entry.
    w.u32le(img.dataEntries[i]);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Data entries hold RVAs, so rsrcRva is added to the directory offset.
    w.u32le(img.rsrcRva + plan.dataAt[order[i]]);
    w.u32le(count(resources[order[i]].data.size()));
    w.fill(8);  // code page, reserved
  }
  for (const auto& t : plan.types) {
    const std::string& name = resources[t.front()].typeName;
    if (name.empty()) continue;
    w.u16le(static_cast<std::uint16_t>(name.size()));
    // Each byte is widened to one UTF-16 unit.
    for (char c : name) w.u16le(static_cast<std::uint8_t>(c));
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    // Zero fill up to each planned data offset.
    w.fill(start + plan.dataAt[i] - w.size());
    w.bytes(resources[i].data);
  }
  // The section's raw size is plan.size rounded up to 0x200.
  w.alignTo(kFileAlignment);
}

}  // namespace

// Little-endian writes at a file offset that must lie inside bytes.
void TestImage::put16(std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void TestImage::put32(std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Planning comes first because the optional header, the section headers and the directory writer
// all need plan.size and the offsets in img.
TestImage buildTestImage(const std::vector<TestResource>& resources) {
  TestImage img;
  const DirectoryPlan plan = planDirectory(resources, img);
  img.peOffset = kPeOffset;
  img.optionalOffset = kPeOffset + 24;
  img.sectionTableOffset = img.optionalOffset + kOptionalHeaderSize;
  img.textRva = kSectionAlignment;
  img.textFileOffset = kFileAlignment;
  img.codeSize = kCodeSize;
  img.functionTableRva = img.textRva + kFunctionTableAt;
  img.unwindInfoRva = img.textRva + kUnwindInfoAt;
  img.rsrcRva = 2 * kSectionAlignment;
  img.rsrcFileOffset = 2 * kFileAlignment;

  ByteWriter w(img.rsrcFileOffset + alignUp(plan.size, kFileAlignment));
  writeDosAndFileHeader(w);
  writeOptionalHeader(w, img, plan.size);
  // 0x60000020 marks code, executable and readable; 0x40000040 marks initialized data and
  // readable.
  writeSectionHeader(w, ".text", kFileAlignment, img.textRva, kFileAlignment, img.textFileOffset, 0x60000020);
  writeSectionHeader(w, ".rsrc", plan.size, img.rsrcRva, alignUp(plan.size, kFileAlignment), img.rsrcFileOffset,
                     0x40000040);
  // Pads the headers out to .text's file offset.
  w.fill(img.textFileOffset - w.size());
  writeText(w, img);
  writeResourceDirectory(w, resources, plan, img);
  img.bytes = w.take();
  return img;
}

// Named type DATA has IDs 7 and 9, named type TABLE has ID 8, and numeric type 24 has language 0.
// Sizes 13, 16, 21 and 5 force padding before the 8-aligned data.
std::vector<TestResource> sampleResources() {
  auto bytes = [](std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); };
  return {
      {"DATA", 0, 7, 0x0407, bytes(13, 'c')},
      {"DATA", 0, 9, 0x0407, bytes(16, 'd')},
      {"TABLE", 0, 8, 0x0407, bytes(21, 'w')},
      {"", 24, 1, 0x0000, bytes(5, 'm')},
  };
}

}  // namespace yat::pe::test_images
