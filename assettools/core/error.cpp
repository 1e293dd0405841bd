#include "error.h"

#include <cstdio>
#include <string>

namespace yat {

Error errorAtOffset(std::string_view file, std::uint64_t offset, std::string_view expected) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
  return Error{std::string(file) + ": offset " + hex + " (" + std::to_string(offset) +
               "): expected " + std::string(expected)};
}

Error errorAtLine(std::string_view file, std::size_t line, std::string_view expected) {
  return Error{std::string(file) + ":" + std::to_string(line) + ": expected " + std::string(expected)};
}

Error errorInFile(std::string_view file, std::string_view what) {
  return Error{std::string(file) + ": " + std::string(what)};
}

int reportToolError(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

}  // namespace yat
