#include "pe/test_image_builder.h"

#include <map>

namespace yat::pe::test_images {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

void TestImage::put16(std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void TestImage::put32(std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TestImage buildTestImage(const std::vector<TestResource>& resources) {
  TestImage img;
  // Group the resources by type, keeping the given order.
  std::vector<std::vector<std::size_t>> types;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const bool sameType = !types.empty() && resources[types.back().front()].typeName == resources[i].typeName &&
                          resources[types.back().front()].typeId == resources[i].typeId;
    if (sameType) {
      types.back().push_back(i);
    } else {
      types.push_back({i});
    }
  }

  // Directory layout: root, type tables, name tables, data entries, strings, data.
  std::uint32_t at = 16 + 8 * static_cast<std::uint32_t>(types.size());
  for (const auto& t : types) {
    img.typeTables.push_back(at);
    at += 16 + 8 * static_cast<std::uint32_t>(t.size());
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    img.nameTables.push_back(at);
    at += 16 + 8;
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    img.dataEntries.push_back(at);
    at += 16;
  }
  for (const auto& t : types) {
    const TestResource& r = resources[t.front()];
    if (r.typeName.empty()) continue;
    img.strings.push_back(at);
    at += 2 + 2 * static_cast<std::uint32_t>(r.typeName.size());
  }
  std::vector<std::uint32_t> dataAt;
  for (const TestResource& r : resources) {
    at = alignUp(at, 8);
    dataAt.push_back(at);
    at += static_cast<std::uint32_t>(r.data.size());
  }
  const std::uint32_t rsrcSize = at;

  img.peOffset = 0x40;
  img.optionalOffset = img.peOffset + 24;
  img.sectionTableOffset = img.optionalOffset + 240;
  img.textRva = kSectionAlignment;
  img.rsrcRva = 2 * kSectionAlignment;
  const std::uint32_t textFile = kFileAlignment;
  img.rsrcFileOffset = 2 * kFileAlignment;
  const std::uint32_t rsrcRaw = alignUp(rsrcSize, kFileAlignment);
  img.bytes.assign(img.rsrcFileOffset + rsrcRaw, 0);

  img.bytes[0] = 'M';
  img.bytes[1] = 'Z';
  img.put32(0x3C, img.peOffset);
  img.bytes[img.peOffset] = 'P';
  img.bytes[img.peOffset + 1] = 'E';
  const std::uint32_t fh = img.peOffset + 4;
  img.put16(fh, 0x8664);
  img.put16(fh + 2, 2);
  img.put16(fh + 16, 240);
  img.put16(fh + 18, 0x2022);
  const std::uint32_t oh = img.optionalOffset;
  img.put16(oh, 0x20B);
  img.put32(oh + 16, img.textRva);
  img.put32(oh + 24, 0x80000000u);  // image base, low half
  img.put32(oh + 28, 0x1);          // high half: 0x180000000
  img.put32(oh + 32, kSectionAlignment);
  img.put32(oh + 36, kFileAlignment);
  img.put16(oh + 40, 6);
  img.put16(oh + 48, 6);
  img.put32(oh + 56, img.rsrcRva + alignUp(rsrcSize, kSectionAlignment));
  img.put32(oh + 60, kFileAlignment);
  img.put16(oh + 68, 2);
  img.put16(oh + 70, 0x4160);
  img.put32(oh + 108, 16);
  img.put32(img.directoryFieldOffset(2), img.rsrcRva);
  img.put32(img.directoryFieldOffset(2) + 4, img.dataEntries.empty() ? 16 : img.dataEntries.back() + 16);

  const std::uint32_t st = img.sectionTableOffset;
  const char text[8] = {'.', 't', 'e', 'x', 't', 0, 0, 0};
  const char rsrc[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) {
    img.bytes[st + i] = static_cast<std::uint8_t>(text[i]);
    img.bytes[st + 40 + i] = static_cast<std::uint8_t>(rsrc[i]);
  }
  img.put32(st + 8, 1);
  img.put32(st + 12, img.textRva);
  img.put32(st + 16, kFileAlignment);
  img.put32(st + 20, textFile);
  img.put32(st + 36, 0x60000020);
  img.put32(st + 40 + 8, rsrcSize);
  img.put32(st + 40 + 12, img.rsrcRva);
  img.put32(st + 40 + 16, rsrcRaw);
  img.put32(st + 40 + 20, img.rsrcFileOffset);
  img.put32(st + 40 + 36, 0x40000040);
  img.bytes[textFile] = 0xC3;

  // Root table.
  auto table = [&](std::uint32_t offset, std::size_t named, std::size_t ids) {
    img.put16(img.rsrcFileOffset + offset + 12, static_cast<std::uint16_t>(named));
    img.put16(img.rsrcFileOffset + offset + 14, static_cast<std::uint16_t>(ids));
  };
  std::size_t namedTypes = 0;
  for (const auto& t : types) namedTypes += resources[t.front()].typeName.empty() ? 0 : 1;
  table(0, namedTypes, types.size() - namedTypes);
  std::size_t resourceIndex = 0;
  std::size_t stringIndex = 0;
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const TestResource& first = resources[types[ti].front()];
    const std::uint32_t entry = 16 + 8 * static_cast<std::uint32_t>(ti);
    if (first.typeName.empty()) {
      img.putResource32(entry, first.typeId);
    } else {
      const std::uint32_t s = img.strings[stringIndex++];
      img.putResource32(entry, 0x80000000u | s);
      img.put16(img.rsrcFileOffset + s, static_cast<std::uint16_t>(first.typeName.size()));
      for (std::size_t c = 0; c < first.typeName.size(); ++c) {
        img.put16(img.rsrcFileOffset + s + 2 + 2 * c, static_cast<std::uint8_t>(first.typeName[c]));
      }
    }
    img.putResource32(entry + 4, 0x80000000u | img.typeTables[ti]);
    table(img.typeTables[ti], 0, types[ti].size());
    for (std::size_t k = 0; k < types[ti].size(); ++k, ++resourceIndex) {
      const TestResource& r = resources[types[ti][k]];
      const std::uint32_t nameEntry = img.typeTables[ti] + 16 + 8 * static_cast<std::uint32_t>(k);
      img.putResource32(nameEntry, r.id);
      img.putResource32(nameEntry + 4, 0x80000000u | img.nameTables[resourceIndex]);
      table(img.nameTables[resourceIndex], 0, 1);
      img.putResource32(img.nameTables[resourceIndex] + 16, r.language);
      img.putResource32(img.nameTables[resourceIndex] + 20, img.dataEntries[resourceIndex]);
      img.putResource32(img.dataEntries[resourceIndex], img.rsrcRva + dataAt[resourceIndex]);
      img.putResource32(img.dataEntries[resourceIndex] + 4, static_cast<std::uint32_t>(r.data.size()));
      std::copy(r.data.begin(), r.data.end(), img.bytes.begin() + img.rsrcFileOffset + dataAt[resourceIndex]);
    }
  }
  return img;
}

std::vector<TestResource> sampleResources() {
  auto bytes = [](std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); };
  return {
      {"CFG", 0, 102, 0x0404, bytes(13, 'c')},
      {"CFG", 0, 105, 0x0404, bytes(16, 'd')},
      {"WEIGHTS", 0, 103, 0x0404, bytes(21, 'w')},
      {"", 24, 2, 0x0409, bytes(5, 'm')},
  };
}

}  // namespace yat::pe::test_images
