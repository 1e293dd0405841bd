// A stand-in for the few Windows calls of the camera list writer, so that its
// logic builds and runs on the Linux host. Types keep the 64-bit Windows sizes
// that the code relies on; wide characters are 16-bit as on Windows.
//
// The behaviour behind every call is scripted through host::Platform (below):
// a device set with devices, interfaces, paths and manufacturer texts, the
// failure of any call, and checks of the arguments the code passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using BOOL = int;
using WCHAR = char16_t;
using HWND = void*;
using HMODULE = void*;
using HDEVINFO = void*;
using errno_t = int;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline HDEVINFO const INVALID_HANDLE_VALUE = reinterpret_cast<HDEVINFO>(~std::uintptr_t{0});

inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
inline constexpr DWORD SPDRP_MFG = 11;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* deviceInfoData);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* propertyBuffer, DWORD propertyBufferSize,
                                       DWORD* requiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

DWORD GetModuleFileNameW(HMODULE module, WCHAR* filename, DWORD size);
BOOL WritePrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* value, const WCHAR* file);

// The wide C runtime calls, over 16-bit characters. They live in a namespace so
// that they never clash with the host C library's wchar_t functions.
namespace host_crt {
WCHAR* wcsrchr(WCHAR* text, WCHAR ch);
std::size_t wcslen(const WCHAR* text);
errno_t wcsncpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src, std::size_t count);
errno_t wcscpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src);
// Formats one int with "%d", the only form the program uses.
int swprintf_s(WCHAR* buffer, std::size_t bufferCount, const WCHAR* format, int value);
errno_t _wfopen_s(std::FILE** stream, const WCHAR* filename, const WCHAR* mode);
}  // namespace host_crt
using namespace host_crt;  // NOLINT(google-build-using-namespace): calls read as on Windows

namespace host {

std::string narrow(const std::u16string& text);
std::u16string widen(const std::string& text);
// Maps "C:\\a\\b" to "<driveRoot>/a/b"; other paths are taken as they are.
std::string hostPath(const std::u16string& windowsPath);
// Opens `path` for "w+" as a stream whose closing the platform records.
std::FILE* openTrackedStream(const std::string& path);

// One device of the scripted device set.
struct Device {
  std::optional<std::u16string> manufacturer;  // nullopt: the property read fails
  // When set, the first read reports this many bytes as needed (and fails)
  // even though the text would fit, to drive the second read.
  std::optional<DWORD> reportedSize;
  bool failSecondRead = false;
  // The text is stored without its terminating NUL (a registry value may be).
  bool unterminated = false;
};

// One interface of the category, owned by a device.
struct Interface {
  std::size_t device = 0;
  std::u16string path;
  std::optional<DWORD> reportedDetailSize;  // overrides the size query's answer
  bool failDetailRead = false;
  bool unterminated = false;  // the path fills the record without a NUL
};

// Orders GUIDs by all 16 bytes, field by field, so that categories which
// share a leading field stay apart.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const;
};

// The state behind the stand-in calls, reset by each test.
struct Platform {
  // Device sets keyed by the whole GUID of their category.
  struct DeviceSet {
    bool unavailable = false;  // SetupDiGetClassDevsW returns INVALID_HANDLE_VALUE
    std::vector<Device> devices;
    std::vector<Interface> interfaces;
    GUID category{};  // what SetupDiGetClassDevsW was asked for; set by it
  };
  std::map<GUID, DeviceSet, GuidLess> sets;

  // The program's path as Windows gives it, and the host folder that stands
  // for drive C: when files are opened.
  std::optional<std::u16string> modulePath = std::u16string(u"C:\\Tarnwick.exe");
  std::string driveRoot = "/tmp";
  int failProfileWriteAt = 0;  // 1-based call number that fails; 0: none
  bool failFileOpen = false;   // _wfopen_s fails and leaves the file as it is

  // Host paths of the streams _wfopen_s opened and nobody closed yet. Like the
  // Windows runtime's, such a stream shares its file with no one, so a profile
  // write to it fails until it is closed.
  std::multiset<std::string> openStreams;

  // What the code did, for the tests to check.
  std::vector<std::string> violations;  // arguments that break the call contracts
  std::vector<GUID> classDevsRequested;
  int openSets = 0;
  int profileWrites = 0;
  int propertyReads = 0;
  std::vector<DWORD> propertyBufferSizes;
  int fileOpens = 0;

  static Platform& current();
  void reset();
};

}  // namespace host
