// The resource table of an image as text: one line per resource in data
// order with its type, ID, language, size, file offset and alignment.
#pragma once

#include <string>

#include "pe/pe_image.h"

namespace yat::pe {

// The largest power of two (up to 4096) that divides `rva`: the alignment a
// datum has in the mapped image, whose base is 64 KiB aligned.
std::uint32_t alignmentOf(std::uint32_t rva);

std::string formatResourceTable(const PeImage& image);

}  // namespace yat::pe
