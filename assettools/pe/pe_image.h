// A PE32+ image as the reader sees it: headers, sections, data directories and
// the parts of the directories that a checker looks at (imports, exports, TLS,
// load config, base relocations, the x64 function table and the resource
// directory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace yat::pe {

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// File header characteristics.
inline constexpr std::uint16_t kFileExecutable = 0x0002;
inline constexpr std::uint16_t kFileLargeAddressAware = 0x0020;
inline constexpr std::uint16_t kFileDll = 0x2000;

// Optional header DLL characteristics.
inline constexpr std::uint16_t kDllHighEntropyVa = 0x0020;
inline constexpr std::uint16_t kDllDynamicBase = 0x0040;
inline constexpr std::uint16_t kDllNxCompat = 0x0100;
inline constexpr std::uint16_t kDllGuardCf = 0x4000;

inline constexpr std::uint16_t kSubsystemWindowsGui = 2;

// Resource types the format predefines.
inline constexpr std::uint16_t kTypeVersion = 16;
inline constexpr std::uint16_t kTypeManifest = 24;

// Section characteristics.
inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionInitializedData = 0x00000040;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

// Load config guard flags.
inline constexpr std::uint32_t kGuardCfInstrumented = 0x00000100;
inline constexpr std::uint32_t kGuardCfFunctionTablePresent = 0x00000400;

enum DirectoryIndex : std::size_t {
  kDirExport = 0,
  kDirImport = 1,
  kDirResource = 2,
  kDirException = 3,
  kDirSecurity = 4,
  kDirBaseReloc = 5,
  kDirDebug = 6,
  kDirTls = 9,
  kDirLoadConfig = 10,
  kDirBoundImport = 11,
  kDirIat = 12,
  kDirDelayImport = 13,
  kDirClr = 14,
  kDirectoryCount = 16,
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool present() const { return rva != 0 || size != 0; }
};

struct FileHeader {
  std::uint16_t machine = 0;
  std::uint16_t numberOfSections = 0;
  std::uint32_t timeDateStamp = 0;
  std::uint16_t sizeOfOptionalHeader = 0;
  std::uint16_t characteristics = 0;
};

struct OptionalHeader {
  std::uint16_t magic = 0;
  std::uint32_t addressOfEntryPoint = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint16_t majorOperatingSystemVersion = 0;
  std::uint16_t minorOperatingSystemVersion = 0;
  std::uint16_t majorSubsystemVersion = 0;
  std::uint16_t minorSubsystemVersion = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dllCharacteristics = 0;
  std::uint32_t numberOfRvaAndSizes = 0;
};

struct Section {
  std::string name;
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t characteristics = 0;
};

struct Import {
  std::string dll;
  std::vector<std::string> functions;  // by name, or "#<ordinal>"
};

struct ExportInfo {
  bool present = false;
  std::string name;
  std::uint32_t numberOfFunctions = 0;
  std::uint32_t numberOfNames = 0;
};

struct TlsInfo {
  bool present = false;
  std::uint64_t addressOfCallBacks = 0;
};

struct LoadConfig {
  bool present = false;
  std::uint32_t size = 0;  // the record's own Size field
  std::uint64_t securityCookie = 0;
  std::uint64_t guardCheckFunctionPointer = 0;
  std::uint64_t guardDispatchFunctionPointer = 0;
  std::uint64_t guardFunctionTable = 0;
  std::uint64_t guardFunctionCount = 0;
  std::uint32_t guardFlags = 0;
};

struct BaseRelocations {
  std::uint32_t blocks = 0;
  std::uint32_t entries = 0;  // padding entries (type 0) excluded
};

// One entry of the x64 function table (the exception directory): the code
// range of a function and where its unwind information lies.
struct RuntimeFunction {
  std::uint32_t beginAddress = 0;
  std::uint32_t endAddress = 0;  // one past the last byte
  std::uint32_t unwindInfoAddress = 0;
  std::uint64_t fileOffset = 0;  // of the entry itself
};

// A type or name of the resource directory: a numeric ID or a string.
struct ResourceName {
  bool isString = false;
  std::uint16_t id = 0;
  std::string text;  // the string, non-ASCII characters as \uXXXX

  std::string display() const;
  friend bool operator==(const ResourceName&, const ResourceName&) = default;
};

// One leaf of the three-level resource directory.
struct ResourceEntry {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  std::uint32_t dataRva = 0;
  std::uint32_t size = 0;
  std::uint32_t codePage = 0;
  std::uint32_t reserved = 0;
  std::uint64_t fileOffset = 0;
};

// The header of one directory table, kept so a checker can see its fields.
struct ResourceTable {
  std::uint32_t offset = 0;  // from the start of the resource directory
  std::uint32_t level = 0;   // 0 types, 1 names, 2 languages
  std::uint32_t characteristics = 0;
  std::uint32_t timeDateStamp = 0;
  std::uint16_t majorVersion = 0;
  std::uint16_t minorVersion = 0;
  std::uint16_t namedEntries = 0;
  std::uint16_t idEntries = 0;
};

struct ResourceDirectory {
  std::vector<ResourceEntry> entries;  // in directory order
  std::vector<ResourceTable> tables;   // in the order they were read
  // One past the last byte of the tables, data entries and strings, as an
  // offset from the start of the directory.
  std::uint32_t structuresEnd = 0;
};

struct PeImage {
  std::string file;
  std::uint64_t fileSize = 0;
  std::uint32_t peHeaderOffset = 0;
  FileHeader fileHeader;
  OptionalHeader optionalHeader;
  std::array<DataDirectory, kDirectoryCount> directories{};
  std::vector<Section> sections;
  std::vector<Import> imports;
  ExportInfo exports;
  TlsInfo tls;
  LoadConfig loadConfig;
  BaseRelocations baseRelocations;
  ResourceDirectory resources;
  std::vector<RuntimeFunction> runtimeFunctions;  // in table order

  // File offsets of header fields, for messages that point at them.
  std::uint64_t fileHeaderField(std::uint64_t at) const { return peHeaderOffset + 4u + at; }
  std::uint64_t optionalHeaderField(std::uint64_t at) const { return peHeaderOffset + 24u + at; }
  std::uint64_t directoryField(DirectoryIndex index) const { return optionalHeaderField(112 + 8 * index); }

  const DataDirectory& directory(DirectoryIndex index) const { return directories[index]; }
  // The section that holds `rva`, or nullptr.
  const Section* sectionAt(std::uint32_t rva) const;
  // The imports from `dll`, its name compared without regard to ASCII case
  // (as the loader does), or nullptr.
  const Import* findImport(std::string_view dll) const;
};

// "0x1a2b": how the messages and listings write addresses.
std::string hex(std::uint64_t value);

// Reads a whole image. `file` names it in error messages.
Expected<PeImage> readPeImage(std::string_view file, std::span<const std::uint8_t> bytes);

// The file offset of `size` bytes at `rva`, or an error naming the file when
// they do not lie wholly within one section's raw data (or within the headers).
Expected<std::uint64_t> rvaToFileOffset(const PeImage& image, std::uint32_t rva, std::uint64_t size,
                                        std::string_view what);
// The same with an error that leaves the file to the caller's context.
Expected<std::uint64_t> rvaToOffset(const PeImage& image, std::uint32_t rva, std::uint64_t size,
                                    std::string_view what);

}  // namespace yat::pe
