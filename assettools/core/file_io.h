// Whole-file reads and writes for the asset tools. A write goes to a temporary
// file beside the target and is renamed over it only once complete, so a
// failed write never leaves a damaged or emptied output behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error.h"

namespace yat {

Expected<std::vector<std::uint8_t>> readFile(const std::string& path);
Status writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes);
Status writeFileAtomic(const std::string& path, std::string_view text);

}  // namespace yat
