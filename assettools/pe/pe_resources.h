// Reader of the three-level resource directory (type, name, language).
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "pe/pe_image.h"

namespace yat::pe {

// Fills image.resources. Every table is read at most once, so a directory
// that loops or shares a table is rejected, and the walk stops at three
// levels: the work is bounded by the size of the section.
Status readResourceDirectory(PeImage& image, std::span<const std::uint8_t> bytes);

}  // namespace yat::pe
