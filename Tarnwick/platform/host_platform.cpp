/*
 * Stands in for the Windows calls the camera writer makes, over one process-wide Platform whose
 * sets, module path, fault switches and counters the tests configure and read. Device-set handles
 * are addresses of DeviceSet entries, and interface and device records carry indices into them, so
 * enumeration, detail and property calls walk the same configured vectors. Calls check their
 * arguments as the writer should pass them and file a violation text on a mismatch. File calls map
 * Windows paths onto the host through hostPath, and a stream opened by _wfopen_s stays registered
 * until fclose, which the profile write checks.
 */
#include "host_platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace host {
namespace {

// Handles are the address of the device set they stand for.
Platform::DeviceSet* setOf(HDEVINFO handle) {
  // Both the null handle and INVALID_HANDLE_VALUE map to no set, so the caller files a violation
  // and fails.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<Platform::DeviceSet*>(handle);
}

// Violations are collected, not thrown, so a wrong argument does not stop the writer's run.
void violation(const std::string& what) { Platform::current().violations.push_back(what); }

bool equalsIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded: A matches a, but any other character must match exactly.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A stream over the real file whose closing the platform sees: fclose on it
// runs closeStream, which forgets the path.
struct TrackedStream {
  // The real stream that every read and write is forwarded to.
  std::FILE* file;
  // Host path under which the stream is registered in openStreams.
  std::string path;
};

ssize_t readStream(void* cookie, char* buffer, std::size_t size) {
  return static_cast<ssize_t>(std::fread(buffer, 1, size, static_cast<TrackedStream*>(cookie)->file));
}

ssize_t writeStream(void* cookie, const char* buffer, std::size_t size) {
  return static_cast<ssize_t>(std::fwrite(buffer, 1, size, static_cast<TrackedStream*>(cookie)->file));
}

// Runs when fclose is called on the wrapping stream: it unregisters the path, closes the real file
// and frees the cookie, which must not be used afterwards.
int closeStream(void* cookie) {
  auto* stream = static_cast<TrackedStream*>(cookie);
  auto& open = Platform::current().openStreams;
  if (auto it = open.find(stream->path); it != open.end()) open.erase(it);
  const int result = std::fclose(stream->file);
  delete stream;
  return result;
}

}  // namespace

std::FILE* openTrackedStream(const std::string& path) {
  // w+ creates the file or empties it, as the writer's wt+ mode does.
  std::FILE* file = std::fopen(path.c_str(), "w+");
  if (file == nullptr) return nullptr;
  auto* stream = new TrackedStream{file, path};
  // fopencookie wraps the real stream so that fclose goes through closeStream. If wrapping fails,
  // both the real file and the cookie are released here.
  std::FILE* tracked = fopencookie(stream, "w+", cookie_io_functions_t{readStream, writeStream, nullptr, closeStream});
  if (tracked == nullptr) {
    std::fclose(file);
    delete stream;
    return nullptr;
  }
  // Registered only after the wrap succeeded, so a failed open leaves no entry behind.
  Platform::current().openStreams.insert(path);
  return tracked;
}

// Orders GUIDs field by field, with Data4 compared byte by byte, so a map keyed by category keeps
// apart GUIDs that differ only in a later field.
bool GuidLess::operator()(const GUID& a, const GUID& b) const {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return std::lexicographical_compare(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4), std::end(b.Data4));
}

Platform& Platform::current() {
  // One instance for the process: every call reads and writes it, and reset returns it to a
  // default-constructed state.
  static Platform platform;
  return platform;
}

void Platform::reset() { *this = Platform{}; }

std::string narrow(const std::u16string& text) {
  std::string out;
  // Non-ASCII characters become ?, the same rule the writer uses for its console line.
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string widen(const std::string& text) {
  std::u16string out;
  // Each byte becomes one character of the same value.
  for (unsigned char c : text) out.push_back(c);
  return out;
}

std::string hostPath(const std::u16string& windowsPath) {
  std::string path = narrow(windowsPath);
  if (path.size() >= 3 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':' && path[2] == '\\') {
    path = Platform::current().driveRoot + path.substr(2);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace host

using host::Platform;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent, DWORD flags) {
  auto& p = Platform::current();
  if (classGuid == nullptr) {
    host::violation("SetupDiGetClassDevsW: no category");
    return INVALID_HANDLE_VALUE;
  }
  if (enumerator != nullptr || parent != nullptr) host::violation("SetupDiGetClassDevsW: enumerator or parent given");
  // The writer's flag combination is expected as its combined value; anything else is filed.
  if (flags != 0x16) host::violation("SetupDiGetClassDevsW: flags " + std::to_string(flags));
  // Recorded before the lookup, so an unavailable category still shows in classDevsRequested.
  p.classDevsRequested.push_back(*classGuid);
  auto it = p.sets.find(*classGuid);
  if (it == p.sets.end()) {
    // A category with no configured set gets one shared empty set, cleared on each such call and
    // counted as open like any other.
    static Platform::DeviceSet empty;
    empty = {};
    empty.category = *classGuid;
    ++p.openSets;
    return &empty;
  }
  // An unavailable set fails without counting an open set.
  if (it->second.unavailable) return INVALID_HANDLE_VALUE;
  // The set remembers the category it was opened for, which the interface enumeration compares
  // against.
  it->second.category = *classGuid;
  ++p.openSets;
  return &it->second;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* data) {
  auto* set = host::setOf(handle);
  if (set == nullptr || data == nullptr) {
    host::violation("SetupDiEnumDeviceInfo: bad set or record");
    return FALSE;
  }
  if (data->cbSize != 32) host::violation("SetupDiEnumDeviceInfo: cbSize " + std::to_string(data->cbSize));
  if (index >= set->devices.size()) return FALSE;
  // The device's index doubles as its DevInst, which the property read uses to find it.
  data->DevInst = index;
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfoData, const GUID* guid,
                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data) {
  auto* set = host::setOf(handle);
  if (set == nullptr || data == nullptr || guid == nullptr) {
    host::violation("SetupDiEnumDeviceInterfaces: bad set, category or record");
    return FALSE;
  }
  if (deviceInfoData != nullptr) host::violation("SetupDiEnumDeviceInterfaces: device record given");
  // The category passed must be the one the set was opened for; a mismatch is filed but the call
  // goes on.
  if (*guid != set->category) host::violation("SetupDiEnumDeviceInterfaces: category other than the set's");
  if (data->cbSize != 32) host::violation("SetupDiEnumDeviceInterfaces: cbSize " + std::to_string(data->cbSize));
  // Past the last interface the call fails, which ends the writer's loop.
  if (index >= set->interfaces.size()) return FALSE;
  data->InterfaceClassGuid = *guid;
  data->Reserved = index + 1;  // which interface the record names
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData) {
  auto* set = host::setOf(handle);
  if (set == nullptr || data == nullptr || data->Reserved == 0 || data->Reserved > set->interfaces.size()) {
    host::violation("SetupDiGetDeviceInterfaceDetailW: bad set or interface record");
    return FALSE;
  }
  const auto& iface = set->interfaces[data->Reserved - 1];
  // Path bytes with the terminator, or without it for an unterminated interface. Example: 10
  // characters give 22 bytes, so needed is 4 + 22 = 26.
  const std::size_t pathBytes = (iface.path.size() + (iface.unterminated ? 0 : 1)) * sizeof(WCHAR);
  // reportedDetailSize overrides the computed size, so a test can report one smaller than the
  // record's header.
  const DWORD needed = iface.reportedDetailSize.value_or(static_cast<DWORD>(4 + pathBytes));
  // The size query expects no buffer, no size and no device record, and always fails after
  // reporting the size needed.
  if (detail == nullptr) {
    if (detailSize != 0 || deviceInfoData != nullptr) host::violation("size query: size or device record given");
    if (requiredSize != nullptr) *requiredSize = needed;
    return FALSE;  // the size query always "fails" with the size needed
  }
  // The detail read expects a buffer of at least the header, the header's cbSize set, and a device
  // record to fill.
  if (detailSize < 8) host::violation("detail read: record smaller than its 8-byte header");
  if (detail->cbSize != 8) host::violation("detail read: cbSize " + std::to_string(detail->cbSize));
  if (deviceInfoData == nullptr || deviceInfoData->cbSize != 32) host::violation("detail read: no device record");
  if (requiredSize != nullptr) *requiredSize = needed;
  // A failed detail read still reports the needed size.
  if (iface.failDetailRead) return FALSE;
  // A buffer too short for the header plus the path fails without copying.
  if (detailSize < 4 + pathBytes) return FALSE;
  std::memcpy(detail->DevicePath, iface.path.c_str(), pathBytes);
  // Hands back the owning device's index, not the interface's, so the property read goes to that
  // device.
  if (deviceInfoData != nullptr) deviceInfoData->DevInst = static_cast<DWORD>(iface.device);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize) {
  auto& p = Platform::current();
  auto* set = host::setOf(handle);
  // Every read is counted and its buffer size recorded in order, even one that fails its checks.
  // Tests compare the sizes, such as 512 then 602.
  ++p.propertyReads;
  p.propertyBufferSizes.push_back(bufferSize);
  if (set == nullptr || data == nullptr || data->DevInst >= set->devices.size()) {
    host::violation("SetupDiGetDeviceRegistryPropertyW: bad set or device record");
    return FALSE;
  }
  if (data->cbSize != 32) host::violation("SetupDiGetDeviceRegistryPropertyW: cbSize " + std::to_string(data->cbSize));
  if (property != SPDRP_MFG) host::violation("SetupDiGetDeviceRegistryPropertyW: property " + std::to_string(property));
  if (type == nullptr || requiredSize == nullptr || buffer == nullptr) host::violation("property read: missing output");
  // The writer must pass a zeroed buffer; the first non-zero byte is filed once.
  for (DWORD i = 0; buffer != nullptr && i < bufferSize; ++i) {
    if (buffer[i] != 0) {
      host::violation("property read: buffer not zero-filled");
      break;
    }
  }
  const auto& device = set->devices[data->DevInst];
  // A buffer above 512 bytes is taken as the writer's second read, which reports the text's true
  // size; the first read may report reportedSize instead.
  const bool secondRead = bufferSize > 512;
  // Without a manufacturer the read fails, reporting reportedSize or 0 as the needed size.
  if (!device.manufacturer) {
    if (requiredSize != nullptr) *requiredSize = device.reportedSize.value_or(0);
    return FALSE;
  }
  // Text bytes include the terminator unless the device is unterminated; 300 characters give 602
  // bytes.
  const auto textBytes =
      static_cast<DWORD>((device.manufacturer->size() + (device.unterminated ? 0 : 1)) * sizeof(WCHAR));
  const DWORD needed = secondRead ? textBytes : device.reportedSize.value_or(textBytes);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (type != nullptr) *type = 1;  // REG_SZ
  // Example: 300 characters need 602 bytes. A 512-byte first read fails reporting 602, and the
  // 602-byte second read copies unless failSecondRead is set.
  if (bufferSize < needed || (secondRead && device.failSecondRead)) return FALSE;
  std::memcpy(buffer, device.manufacturer->c_str(), textBytes);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  auto& p = Platform::current();
  if (host::setOf(handle) == nullptr) {
    host::violation("SetupDiDestroyDeviceInfoList: bad set");
    return FALSE;
  }
  // Pairs with the count in SetupDiGetClassDevsW, so openSets returns to its starting value once
  // every opened set is destroyed.
  --p.openSets;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* filename, DWORD size) {
  auto& p = Platform::current();
  if (module != nullptr) host::violation("GetModuleFileNameW: module given");
  if (size != 260) host::violation("GetModuleFileNameW: capacity " + std::to_string(size));
  // No module path configured gives 0, which the writer treats as failure.
  if (!p.modulePath || size == 0) return 0;
  const auto& path = *p.modulePath;
  // As on Windows: a path that does not fit is cut and terminated, and the
  // result is the capacity.
  const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
  std::copy_n(path.begin(), copied, filename);
  filename[copied] = 0;
  // Example: a 259-character path returns 259 and fits; a 267-character path is cut to 259
  // characters and returns 260.
  return path.size() >= size ? size : static_cast<DWORD>(path.size());
}

// The profile write keeps the behaviour the writer relies on: the section is
// created when missing, a new key goes after the keys already there, and an
// existing key (matched without regard to case) has its value replaced in its
// own line. The file is single-byte text with CRLF line ends.
BOOL WritePrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* value, const WCHAR* file) {
  auto& p = Platform::current();
  ++p.profileWrites;
  // The counter includes the failing call. With failProfileWriteAt 3, calls 1 and 2 succeed and
  // call 3 fails before touching the file.
  if (p.failProfileWriteAt != 0 && p.profileWrites == p.failProfileWriteAt) return FALSE;
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) {
    host::violation("WritePrivateProfileStringW: null argument");
    return FALSE;
  }
  const std::string path = host::hostPath(file);
  // The writer must close its stream before the first profile write; a write while the stream is
  // still open is refused.
  if (p.openStreams.count(path) != 0) {
    host::violation("WritePrivateProfileStringW: the file is still open through its stream");
    return FALSE;
  }
  std::vector<std::string> lines;
  {
    // A missing file reads as no lines, and a trailing CR is dropped so lines compare without it.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  const std::u16string sectionName(section);
  const std::u16string keyName(key);
  // Key and value are narrowed, so characters outside ASCII are stored as ?.
  const std::string entry = host::narrow(keyName) + "=" + host::narrow(value);

  auto isHeader = [](const std::string& l) { return !l.empty() && l.front() == '['; };
  std::size_t sectionLine = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A header matches only as the whole line [section], with ASCII case folded.
    if (isHeader(lines[i]) && host::equalsIgnoringCase(host::widen(lines[i]), u"[" + sectionName + u"]")) {
      sectionLine = i;
      break;
    }
  }
  // When the section is missing, its header and the entry are appended at the end of the file.
  if (sectionLine == lines.size()) {
    lines.push_back("[" + host::narrow(sectionName) + "]");
    lines.push_back(entry);
  } else {
    std::size_t end = sectionLine + 1;
    bool replaced = false;
    // Scans the section's lines up to the next header. The key is the text before the first =, so
    // an empty key matches a line starting with =.
    for (; end < lines.size() && !isHeader(lines[end]); ++end) {
      const auto eq = lines[end].find('=');
      if (eq != std::string::npos && host::equalsIgnoringCase(host::widen(lines[end].substr(0, eq)), keyName)) {
        lines[end] = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // A new key goes after the section's last non-blank line, ahead of any blank lines before
      // the next header.
      std::size_t insertAt = end;
      while (insertAt > sectionLine + 1 && lines[insertAt - 1].empty()) --insertAt;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    }
  }
  // The whole file is rewritten, each line ending in CRLF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return FALSE;
  for (const auto& l : lines) out << l << "\r\n";
  return out.good() ? TRUE : FALSE;
}

namespace host_crt {

// Returns the last occurrence, or null if there is none. The match is tested before the end, so
// searching for 0 returns the terminator.
WCHAR* wcsrchr(WCHAR* text, WCHAR ch) {
  WCHAR* last = nullptr;
  for (WCHAR* c = text;; ++c) {
    if (*c == ch) last = c;
    if (*c == 0) return last;
  }
}

std::size_t wcslen(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Copies up to count characters or up to src's terminator, whichever comes first. If that leaves
// no room for a terminator, dest becomes empty and a non-zero code is returned. The writer's
// 245-character folder copies into 260 slots.
errno_t wcsncpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src, std::size_t count) {
  if (dest == nullptr || src == nullptr || destSize == 0) return 22;
  std::size_t n = 0;
  while (n < count && src[n] != 0) ++n;
  if (n >= destSize) {
    dest[0] = 0;
    return 34;
  }
  std::copy_n(src, n, dest);
  dest[n] = 0;
  return 0;
}

// Copies src with its terminator. A src of destSize characters or more empties dest and fails; the
// 14-character file name needs 15 slots.
errno_t wcscpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src) {
  if (dest == nullptr || src == nullptr || destSize == 0) return 22;
  const std::size_t n = wcslen(src);
  if (n >= destSize) {
    dest[0] = 0;
    return 34;
  }
  std::copy_n(src, n + 1, dest);
  return 0;
}

// Supports only the %d format the writer uses; a text that leaves no room for the terminator
// returns -1.
int swprintf_s(WCHAR* buffer, std::size_t bufferCount, const WCHAR* format, int value) {
  if (std::u16string(format) != u"%d") host::violation("swprintf_s: format other than %d");
  const std::string text = std::to_string(value);
  if (text.size() >= bufferCount) return -1;
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<WCHAR>(text[i]);
  buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

errno_t _wfopen_s(std::FILE** stream, const WCHAR* filename, const WCHAR* mode) {
  auto& p = Platform::current();
  ++p.fileOpens;
  // Every call is counted, even one that fails, and the stream is cleared before the failure check
  // so a failed open hands back null.
  if (std::u16string(mode) != u"wt+") host::violation("_wfopen_s: mode other than wt+");
  *stream = nullptr;
  if (p.failFileOpen) return 13;  // EACCES
  *stream = host::openTrackedStream(host::hostPath(filename));
  // A successful open stays registered until fclose; a host open failure gives a null stream and a
  // non-zero code.
  return *stream == nullptr ? 2 : 0;
}

}  // namespace host_crt
