// Cross-check: llvm-readobj and the yat_pe reader agree on an image's
// headers, data directories, load config and every resource leaf.
//   ymdmft_readobj_crosscheck LLVM_READOBJ DLL
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pe/image_check.h"

namespace {

// One resource leaf as the llvm-readobj listing presents it. type holds either decimal ID digits
// or a quoted name, so it compares as text with the reader's display(). The object is reused
// across lines, so a type printed once stays in place for the leaves that follow it.
struct Leaf {
  std::string type;
  unsigned long long id = 0;
  unsigned long long language = 0;
  unsigned long long rva = 0;
  unsigned long long size = 0;
  unsigned long long codePage = 0;
};

// fields maps "Section.Key" to a number. leaves keeps the printed order, because leaves are
// matched to the reader's entries by position.
struct ReadobjView {
  std::map<std::string, unsigned long long> fields;  // "Section.Key" -> value
  std::vector<Leaf> leaves;
};

// Strips spaces and tabs at the front, and spaces, tabs, CR and LF at the end; a line of only
// blanks gives "". For example, "  Key: 5\r" becomes "Key: 5".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The value of "Key: 0x1A" or "Key: 26" or "Key: NAME (0x1A)" or "Key [ (0x1A)".
std::optional<unsigned long long> numberIn(const std::string& text) {
  // The last "(0x" wins, so "NAME (0x1A)" gives 26. Base 0 reads a 0x prefix as hex, a leading 0
  // as octal and anything else as decimal, and parsing stops at ')'. A value that does not start
  // with a digit, such as a bare name, yields nullopt.
  const auto paren = text.rfind("(0x");
  const std::string digits = paren != std::string::npos ? text.substr(paren + 1) : trim(text);
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits[0])))) return std::nullopt;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
  if (end == digits.c_str()) return std::nullopt;
  return v;
}

// Runs `argv` with standard output and error on a pipe, without a shell, and
// collects what it prints. False when it cannot be started or does not exit 0.
bool runCapturing(const std::vector<std::string>& argv, std::string& output) {
  // The child gets the write end as both stdout and stderr. Both original descriptors are closed
  // in the child, so fds 1 and 2 are its only writers.
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so the LLVM_READOBJ argument must be a path to the program.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading; otherwise read never sees end of file
  // and the loop blocks forever.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  // Reads until end of file and retries when interrupted. Any other read error stops collecting
  // but still falls through to reap the child.
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // Reaps the child even after a read error. Success needs a normal exit with status 0, so a child
  // killed by a signal counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runReadobj(const std::string& readobj, const std::string& dll, ReadobjView& view) {
  std::string output;
  // Asks for the resource tree, the file headers and the load config in one run. Every section
  // parsed below comes from this single output.
  if (!runCapturing({readobj, "--coff-resources", "--file-headers", "--coff-load-config", dll}, output)) return false;
  std::istringstream lines(output);
  std::string section;  // ImageFileHeader, ImageOptionalHeader, LoadConfig, Resources
  Leaf leaf;
  for (std::string raw; std::getline(lines, raw);) {
    const std::string line = trim(raw);
    // Header lines switch the current section, whose name becomes the key prefix (for example
    // "FileHeader.Machine"). The header line itself then falls through the key parsing and stores
    // nothing.
    if (line.rfind("ImageFileHeader {", 0) == 0) section = "FileHeader";
    else if (line.rfind("ImageOptionalHeader {", 0) == 0) section = "OptionalHeader";
    else if (line.rfind("DOSHeader {", 0) == 0) section = "DOSHeader";
    else if (line.rfind("Resources [", 0) == 0) section = "Resources";
    else if (line.rfind("LoadConfig [", 0) == 0) section = "LoadConfig";
    const auto colon = line.find(':');
    const auto bracket = line.find(" [");
    if (section == "Resources") {
      if (line.rfind("Type: ", 0) == 0) {
        // Drops "Type: " and the last two characters of the line. For a line such as "Type: X (ID
        // 24) [", the digits inside "(ID " give "24"; without "(ID ", the rest is wrapped in
        // quotes.
        const std::string rest = line.substr(6, line.size() - 6 - 2);
        const auto id = rest.find("(ID ");
        leaf.type = id != std::string::npos ? rest.substr(id + 4, rest.find(')', id) - id - 4) : "\"" + rest + "\"";
      } else if (line.rfind("Name: (ID ", 0) == 0) {
        // Takes the decimal digits after "(ID ". Name lines that lack "(ID " leave the previous id
        // in place.
        leaf.id = std::strtoull(line.c_str() + 10, nullptr, 10);
      } else if (line.rfind("Language: (ID ", 0) == 0) {
        leaf.language = std::strtoull(line.c_str() + 14, nullptr, 10);
      } else if (line.rfind("DataRVA:", 0) == 0) {
        // An unparsable value becomes all ones, so it surfaces as a difference instead of passing
        // as zero.
        leaf.rva = numberIn(line.substr(colon + 1)).value_or(~0ull);
      } else if (line.rfind("DataSize:", 0) == 0) {
        leaf.size = numberIn(line.substr(colon + 1)).value_or(~0ull);
      } else if (line.rfind("Codepage:", 0) == 0) {
        leaf.codePage = numberIn(line.substr(colon + 1)).value_or(~0ull);
        // Codepage is the last line handled for each leaf, so the leaf is recorded here with
        // whatever the earlier lines set.
        view.leaves.push_back(leaf);
      } else if (line.rfind("Total Number of Resources:", 0) == 0) {
        view.fields["Resources.Total"] = numberIn(line.substr(colon + 1)).value_or(~0ull);
      }
      // Every line inside the resource section stops here, so none of it reaches the generic key
      // parsing below.
      continue;
    }
    // Lines before the first recognised header are ignored.
    if (section.empty()) continue;
    // A flag set like "Characteristics [ (0x2022)" has " [" before any colon. It is keyed by the
    // text before the bracket and read from the text after it.
    if (bracket != std::string::npos && (colon == std::string::npos || bracket < colon)) {
      // "Characteristics [ (0x2022)"
      if (auto v = numberIn(line.substr(bracket + 2))) view.fields[section + "." + line.substr(0, bracket)] = *v;
    } else if (colon != std::string::npos) {
      // Values that are not numeric give nullopt and are not stored; a later lookup of that key
      // then reports MISSING.
      if (auto v = numberIn(line.substr(colon + 1))) view.fields[section + "." + line.substr(0, colon)] = *v;
    }
  }
  return true;
}

int mismatches = 0;

// A key that llvm-readobj never printed counts as a mismatch. Differing values are printed in hex.
void expectEqual(const std::string& what, std::optional<unsigned long long> readobj, unsigned long long reader) {
  if (!readobj) {
    std::fprintf(stderr, "MISSING %s: llvm-readobj printed no value, reader has %llu\n", what.c_str(), reader);
    ++mismatches;
  } else if (*readobj != reader) {
    std::fprintf(stderr, "DIFFER %s: llvm-readobj %#llx, reader %#llx\n", what.c_str(), *readobj, reader);
    ++mismatches;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ymdmft_readobj_crosscheck LLVM_READOBJ DLL\n");
    return 2;
  }
  const std::string dll = argv[2];
  // An image the reader cannot load ends the run with exit code 1 before llvm-readobj is started.
  auto loaded = yat::pe::loadImage(dll);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  ReadobjView view;
  if (!runReadobj(argv[1], dll, view)) {
    std::fprintf(stderr, "%s: llvm-readobj failed\n", dll.c_str());
    return 1;
  }
  // Returns nullopt for keys that were not printed, which expectEqual reports as MISSING.
  auto field = [&](const std::string& name) -> std::optional<unsigned long long> {
    const auto it = view.fields.find(name);
    if (it == view.fields.end()) return std::nullopt;
    return it->second;
  };
  const yat::pe::PeImage& im = loaded->image;
  expectEqual("machine", field("FileHeader.Machine"), im.fileHeader.machine);
  expectEqual("file characteristics", field("FileHeader.Characteristics"), im.fileHeader.characteristics);
  expectEqual("magic", field("OptionalHeader.Magic"), im.optionalHeader.magic);
  expectEqual("entry point", field("OptionalHeader.AddressOfEntryPoint"), im.optionalHeader.addressOfEntryPoint);
  expectEqual("image base", field("OptionalHeader.ImageBase"), im.optionalHeader.imageBase);
  expectEqual("OS major", field("OptionalHeader.MajorOperatingSystemVersion"), im.optionalHeader.majorOperatingSystemVersion);
  expectEqual("OS minor", field("OptionalHeader.MinorOperatingSystemVersion"), im.optionalHeader.minorOperatingSystemVersion);
  expectEqual("subsystem major", field("OptionalHeader.MajorSubsystemVersion"), im.optionalHeader.majorSubsystemVersion);
  expectEqual("subsystem minor", field("OptionalHeader.MinorSubsystemVersion"), im.optionalHeader.minorSubsystemVersion);
  expectEqual("subsystem", field("OptionalHeader.Subsystem"), im.optionalHeader.subsystem);
  // Keys carry their section prefix, so this optional-header Characteristics entry stays separate
  // from the file header's.
  expectEqual("DLL characteristics", field("OptionalHeader.Characteristics"), im.optionalHeader.dllCharacteristics);
  expectEqual("image size", field("OptionalHeader.SizeOfImage"), im.optionalHeader.sizeOfImage);
  // Index i names directory i; the lookup keys are this name followed by "RVA" or "Size".
  static const char* const kDirectories[] = {
      "ExportTable", "ImportTable", "ResourceTable", "ExceptionTable", "CertificateTable", "BaseRelocationTable",
      "Debug", "Architecture", "GlobalPtr", "TLSTable", "LoadConfigTable", "BoundImport", "IAT",
      "DelayImportDescriptor", "CLRRuntimeHeader", "Reserved"};
  // Only the directories the image declares are compared.
  for (std::size_t i = 0; i < im.optionalHeader.numberOfRvaAndSizes; ++i) {
    const std::string name = kDirectories[i];
    expectEqual(name + " RVA", field("OptionalHeader." + name + "RVA"), im.directories[i].rva);
    expectEqual(name + " size", field("OptionalHeader." + name + "Size"), im.directories[i].size);
  }
  const yat::pe::LoadConfig& lc = im.loadConfig;
  expectEqual("load config size", field("LoadConfig.Size"), lc.size);
  expectEqual("security cookie", field("LoadConfig.SecurityCookie"), lc.securityCookie);
  expectEqual("guard check function", field("LoadConfig.GuardCFCheckFunction"), lc.guardCheckFunctionPointer);
  expectEqual("guard dispatch function", field("LoadConfig.GuardCFCheckDispatch"), lc.guardDispatchFunctionPointer);
  expectEqual("guard function table", field("LoadConfig.GuardCFFunctionTable"), lc.guardFunctionTable);
  expectEqual("guard function count", field("LoadConfig.GuardCFFunctionCount"), lc.guardFunctionCount);
  expectEqual("guard flags", field("LoadConfig.GuardFlags"), lc.guardFlags);

  const auto& entries = im.resources.entries;
  // The total llvm-readobj prints is checked against the reader's entry count, and the collected
  // leaves are checked below.
  expectEqual("resource count", field("Resources.Total"), entries.size());
  // A count difference is reported once, then only the common prefix is compared entry by entry.
  if (view.leaves.size() != entries.size()) {
    std::fprintf(stderr, "DIFFER resource leaves: llvm-readobj %zu, reader %zu\n", view.leaves.size(), entries.size());
    ++mismatches;
  }
  for (std::size_t i = 0; i < std::min(view.leaves.size(), entries.size()); ++i) {
    const Leaf& r = view.leaves[i];
    const yat::pe::ResourceEntry& e = entries[i];
    const std::string what = "resource " + e.type.display() + " " + e.name.display();
    if (r.type != e.type.display()) {
      std::fprintf(stderr, "DIFFER %s: llvm-readobj type %s\n", what.c_str(), r.type.c_str());
      ++mismatches;
    }
    // r's fields are plain numbers, so these comparisons can report DIFFER but never MISSING.
    expectEqual(what + " ID", r.id, e.name.id);
    expectEqual(what + " language", r.language, e.language);
    expectEqual(what + " data RVA", r.rva, e.dataRva);
    expectEqual(what + " size", r.size, e.size);
    expectEqual(what + " code page", r.codePage, e.codePage);
  }
  // Any mismatch gives exit code 1; the summary line is printed only when everything agrees.
  if (mismatches != 0) {
    std::fprintf(stderr, "%s: llvm-readobj and the reader disagree in %d place(s)\n", dll.c_str(), mismatches);
    return 1;
  }
  std::printf("%s: llvm-readobj and the reader agree on the headers, %u data directories, the load config and "
              "%zu resources\n",
              dll.c_str(), im.optionalHeader.numberOfRvaAndSizes, entries.size());
  return 0;
}
