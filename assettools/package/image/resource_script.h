// Reads the resource lines of a variant's resource script: "ID TYPE "file""
// under the LANGUAGE in force, comments and empty lines aside. The tests that
// hold the scripts against the tables and the asset files use it.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "pe/image_check.h"

namespace yat::package {

struct ScriptEntry {
  pe::ResourceKey key;
  std::string file;  // as the script names it, relative to the asset folder
};

// The entries in script order; any other line is an error naming its line.
Expected<std::vector<ScriptEntry>> readResourceScript(const std::string& path);

}  // namespace yat::package
