// Checks of a built asset library image against what this package demands of
// it: the settings both variants are linked with, the package's own resource
// rules, a variant's table, and what the two variants share. The generic rules
// of the format (structure, function table, directory order and data
// placement) come from the PE module; this layer chooses and adds to them.
#pragma once

#include <vector>

#include "core/error.h"
#include "package/image/variant_tables.h"
#include "pe/image_check.h"

namespace yat::package {

using pe::LoadedImage;

// Format and hardening of the image: PE32+ x86-64 DLL, large-address aware,
// relocatable with dynamic base and high-entropy VA, NX, control-flow guard
// with its load config tables, Windows GUI 6.0, no exports, no TLS, imports
// from KERNEL32 alone without resource functions, a well-formed function
// table that covers the entry point, a read-only .rsrc section and no
// version resource.
Status checkImageProperties(const LoadedImage& loaded);

// The resource directory: the format's order and placement with data on
// 8-byte boundaries, plus this package's rules: zero table fields, numeric
// IDs only, code page 0.
Status checkResourceLayout(const LoadedImage& loaded);

// Rows, data order, sizes and languages of `table`, text framing, the
// manifest bytes and the table's one-line differences.
Status checkAgainstTable(const LoadedImage& loaded, const VariantTable& table);

// The two resources of `difference` have the same length and differ in its
// one line alone.
Status checkOneLineDifference(const LoadedImage& loaded, const OneLineDifference& difference);

// All three above.
Status checkVariant(const LoadedImage& loaded, const VariantTable& table);

// What the variants share byte for byte: the shared resources, the settings
// and the code.
Status checkShared(const LoadedImage& a, const LoadedImage& b,
                   const std::vector<SharedResource>& shared = sharedResources());

// `ympe check --variant NAME DLL [--other DLL]`: the variant named, and with
// `other` the other variant and what the two share. The message on success.
Expected<std::string> checkVariantFiles(const std::string& variantName, const std::string& path,
                                        const std::string& otherPath);

}  // namespace yat::package
