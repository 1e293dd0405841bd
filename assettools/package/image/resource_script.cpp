/*
 * Reads a resource script line by line into entries in script order, stopping at the first line
 * that is neither a LANGUAGE line, a resource line, a "//" comment nor an empty line. A LANGUAGE
 * line sets the language that each later resource line takes, so order matters.
 */
#include "package/image/resource_script.h"

#include <cctype>
#include <fstream>
#include <regex>

namespace yat::package {

Expected<std::vector<ScriptEntry>> readResourceScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) return errorInFile(path, "cannot be opened");
  static const std::regex language(R"(^LANGUAGE\s+(0x[0-9A-Fa-f]{1,2}|\d{1,3})\s*,\s*(0x[0-9A-Fa-f]{1,2}|\d{1,2})\s*$)");
  static const std::regex resource(R"re(^(\d{1,5})\s+([A-Z]+|\d{1,5})\s+"([^"]+)"\s*$)re");
  std::vector<ScriptEntry> entries;
  // Resource lines before any LANGUAGE line take language 0.
  std::uint16_t current = 0;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    std::smatch m;
    // The bounded digit counts keep every number below what stoul rejects.
    if (std::regex_match(line, m, language)) {
      const auto primary = std::stoul(m[1], nullptr, 0);
      const auto sub = std::stoul(m[2], nullptr, 0);
      // The language ID keeps the primary language in the low 10 bits and the sublanguage above
      // them: "LANGUAGE 0x04, 0x01" gives (1 << 10) | 4 = 0x0404.
      current = static_cast<std::uint16_t>((sub << 10) | primary);
    } else if (std::regex_match(line, m, resource)) {
      ScriptEntry e;
      const auto id = std::stoul(m[1]);
      if (id > 0xFFFF) return errorAtLine(path, number, "a 16-bit resource ID");
      e.key.id = static_cast<std::uint16_t>(id);
      const std::string type = m[2];
      // The regex allows only uppercase letters or digits here, so the first character decides:
      // "CFG" is stored as a type name, "24" as a numeric type.
      if (std::isdigit(static_cast<unsigned char>(type[0])) != 0) {
        const auto typeId = std::stoul(type);
        if (typeId > 0xFFFF) return errorAtLine(path, number, "a 16-bit resource type");
        e.key.typeId = static_cast<std::uint16_t>(typeId);
      } else {
        e.key.typeName = type;
      }
      e.key.language = current;
      e.file = m[3];
      entries.push_back(e);
    } else if (!line.empty() && !line.starts_with("//")) {
      return errorAtLine(path, number, "a LANGUAGE line, a resource line, a comment or an empty line");
    }
  }
  return entries;
}

}  // namespace yat::package
