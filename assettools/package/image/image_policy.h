// Checks of a built asset library image against the image properties, the
// resource layout and a variant's table. Each check returns the first
// deviation it finds, naming the file, the place and what was expected.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "pe/pe_image.h"
#include "pe/variant_tables.h"

namespace yat::pe {

// An image read from a file together with its bytes.
struct LoadedImage {
  PeImage image;
  std::vector<std::uint8_t> bytes;  // an image held in memory (tests, fuzzing)
  MappedFile mapped;                // or the image file, mapped by loadImage
  std::span<const std::uint8_t> data() const { return mapped.isOpen() ? mapped.bytes() : std::span(bytes); }
};

Expected<LoadedImage> loadImage(const std::string& path);

// The leaf for `key`, or nullptr.
const ResourceEntry* findResource(const PeImage& image, const ResourceKey& key);
// The bytes of a leaf (its data entry was checked against the file on reading).
std::span<const std::uint8_t> resourceBytes(const LoadedImage& loaded, const ResourceEntry& entry);
// The leaves sorted by data address: the order in which their data lie.
std::vector<ResourceEntry> entriesInDataOrder(const PeImage& image);

// Format and hardening of the image: PE32+ x86-64 DLL, large-address aware,
// relocatable with dynamic base and high-entropy VA, NX, control-flow guard
// with its load config tables, Windows GUI 6.0, no exports, no TLS, imports
// from KERNEL32 alone without resource functions, a read-only .rsrc section
// and no version resource.
Status checkImageProperties(const LoadedImage& loaded);

// The resource directory: zero table fields, names before IDs in ascending
// order, numeric IDs, one language per ID, code page 0, data behind the
// directory structures, each datum 8-byte aligned with zero fill between.
Status checkResourceLayout(const LoadedImage& loaded);

// Rows, data order, sizes and languages of `table`, text framing, the
// manifest bytes and the table's one-line differences.
Status checkAgainstTable(const LoadedImage& loaded, const VariantTable& table);

// The two resources of `difference` have the same length and differ in its
// one line alone.
Status checkOneLineDifference(const LoadedImage& loaded, const OneLineDifference& difference);

// All three above.
Status checkVariant(const LoadedImage& loaded, const VariantTable& table);

// What the variants share byte for byte: the shared resources, the manifest
// and the code.
Status checkShared(const LoadedImage& a, const LoadedImage& b,
                   const std::vector<SharedResource>& shared = sharedResources());

}  // namespace yat::pe
