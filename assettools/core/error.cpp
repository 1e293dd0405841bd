/*
 * Builds the error messages of the readers and the tools as plain strings. Context is prepended
 * with a ": " separator, so wrapping an offset error first with a layer and then with a file gives
 * "w.bin: layer 7: offset 0x10 (16): expected a weight".
 */
#include "error.h"

#include <cstdio>
#include <string>

namespace yat {

Error addContext(std::string_view context, Error error) {
  // An empty context adds nothing, not even the separator.
  if (context.empty()) return error;
  error.message.insert(0, std::string(context) + ": ");
  return error;
}

Status withContext(std::string_view context, Status result) {
  if (!result) return addContext(context, result.takeError());
  return result;
}

Error expectedAtOffset(std::uint64_t offset, std::string_view expected) {
  char hex[32];
  // The offset is shown in hex and in decimal, so 26 becomes "offset 0x1a (26)". The 32 characters
  // hold "0x", all 16 hex digits of a 64-bit value and the terminator.
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
  return Error{std::string("offset ") + hex + " (" + std::to_string(offset) + "): expected " + std::string(expected)};
}

Error errorAtOffset(std::string_view file, std::uint64_t offset, std::string_view expected) {
  return addContext(file, expectedAtOffset(offset, expected));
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
