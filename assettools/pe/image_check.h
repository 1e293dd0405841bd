// Checks that hold for any PE32+ image: the entry point, the x64 function
// table, the rules of the resource directory, and comparisons of two images.
// What a particular library must hold (its flags, imports, resource table) is
// for the layer that knows that library. Each check returns the first
// deviation it finds, naming the file, the place and what was expected.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "pe/pe_image.h"

namespace yat::pe {

// An image read from a file together with its bytes.
struct LoadedImage {
  PeImage image;
  std::vector<std::uint8_t> bytes;  // an image held in memory (tests, fuzzing)
  MappedFile mapped;                // or the image file, mapped by loadImage
  std::span<const std::uint8_t> data() const { return mapped.isOpen() ? mapped.bytes() : std::span(bytes); }
};

Expected<LoadedImage> loadImage(const std::string& path);

// A resource's identity: a named custom type or a numeric type, an ID and a
// language.
struct ResourceKey {
  std::string typeName;      // empty for a numeric type
  std::uint16_t typeId = 0;  // the numeric type when typeName is empty
  std::uint16_t id = 0;
  std::uint16_t language = 0;

  std::string display() const;  // DATA 7, 24 1
  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

// "DATA" 7 (language 0x0407): how messages name a resource.
std::string describe(const ResourceKey& key);
std::string describe(const ResourceEntry& entry);
bool matches(const ResourceEntry& entry, const ResourceKey& key);
// An error at the data entry of `entry`, naming it.
Error atResource(const PeImage& image, const ResourceEntry& entry, std::string_view expected);

// The leaf for `key`, or nullptr.
const ResourceEntry* findResource(const PeImage& image, const ResourceKey& key);
// The bytes of a leaf (its data entry was checked against the file on reading).
std::span<const std::uint8_t> resourceBytes(const LoadedImage& loaded, const ResourceEntry& entry);
// The leaves sorted by data address: the order in which their data lie.
std::vector<ResourceEntry> entriesInDataOrder(const PeImage& image);

// An entry point inside an executable section.
Status checkEntryPoint(const PeImage& image);

// Every entry of the x64 function table is well-formed: start before end,
// both inside one executable section, entries in ascending order without
// overlap, and unwind information of a known version lying wholly inside the
// image.
Status checkFunctionTable(const LoadedImage& loaded);

// A function table entry covers the entry point: on x64 a function that calls
// out must have one, or an exception or a stack walk through it cannot unwind.
Status checkEntryPointUnwinds(const PeImage& image);

// The ordering rules of the resource directory (strings before IDs, strings
// by text, IDs ascending, one entry per type, name and language) and the
// placement of the data: behind the directory's tables, entries and strings,
// inside the directory's section, in data order each on a multiple of
// `dataAlignment`, one right behind the other with zero bytes filling the gaps.
Status checkResourceLayout(const LoadedImage& loaded, std::uint32_t dataAlignment);

// Resource `inB` of `b` holds the same bytes as resource `inA` of `a`.
Status checkSameResource(const LoadedImage& a, const ResourceKey& inA, const LoadedImage& b, const ResourceKey& inB);

// The header settings that do not follow from the content (machine, flags,
// versions, alignment, entry point, subsystem, guard record) are equal.
Status checkSameSettings(const PeImage& a, const PeImage& b);

// The executable sections are the same in number, name and bytes.
Status checkSameCode(const LoadedImage& a, const LoadedImage& b);

}  // namespace yat::pe
