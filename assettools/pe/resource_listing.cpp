/*
 * Renders each resource of a loaded image as one fixed-width text line, in the order that
 * entriesInDataOrder gives, under a header row.
 */
#include "pe/resource_listing.h"

#include <cstdio>

#include "pe/image_check.h"

namespace yat::pe {

// Doubles while the next power of two still divides rva, stopping at 4096. For example, 0x2018
// gives 8, and 0 gives 4096.
std::uint32_t alignmentOf(std::uint32_t rva) {
  std::uint32_t alignment = 1;
  while (alignment < 4096 && rva % (alignment * 2) == 0) alignment *= 2;
  return alignment;
}

std::string formatResourceTable(const PeImage& image) {
  std::string out = "type       id     language  size       offset      align\n";
  char line[160];
  for (const ResourceEntry& e : entriesInDataOrder(image)) {
    std::snprintf(line, sizeof line, "%-10s %-6s 0x%04x    %-10u 0x%08llx  %u\n", e.type.display().c_str(),
                  e.name.display().c_str(), e.language, e.size, static_cast<unsigned long long>(e.fileOffset),
                  alignmentOf(e.dataRva));
    out += line;
  }
  return out;
}

}  // namespace yat::pe
