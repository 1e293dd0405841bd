#include "device_enumeration.h"

#include <cstring>
#include <string>

const GUID KSCATEGORY_VIDEO = {0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID KSCATEGORY_SENSOR_CAMERA = {0x24E552D7, 0x6523, 0x47F7, {0xA6, 0x47, 0xD3, 0x46, 0x5B, 0xF1, 0xF5, 0xCA}};

namespace {

constexpr DWORD kDeviceSetFlags = DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE;  // 0x16
constexpr DWORD kManufacturerBufferChars = 256;
constexpr std::size_t kKeyOffset = 8;
constexpr std::size_t kKeyLength = 23;

// The console line is narrow; characters outside ASCII print as '?'.
std::string NarrowForConsole(const WCHAR* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

// Length of a wide text that may lack its terminator within `capacity`.
std::size_t BoundedLength(const WCHAR* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

// Reads the manufacturer text of the device into a fresh zero-filled buffer of
// `chars` characters. Returns 1 on success and 0 on failure (a buffer that
// cannot be allocated counts as a failed read); the buffer is handed back
// through `buffer` and released by the caller.
std::int32_t ReadManufacturer(HDEVINFO deviceSet, SP_DEVINFO_DATA& device_info_data, DWORD chars, WCHAR*& buffer,
                      DWORD& dwType, DWORD& requiredLen) {
  buffer = static_cast<WCHAR*>(calloc(chars, sizeof(WCHAR)));
  if (buffer == nullptr) return 0;
  const BOOL read = SetupDiGetDeviceRegistryPropertyW(deviceSet, &device_info_data, SPDRP_MFG, &dwType,
                                                      reinterpret_cast<BYTE*>(buffer),
                                                      static_cast<DWORD>(chars * sizeof(WCHAR)), &requiredLen);
  return read ? 1 : 0;
}

}  // namespace

WideString CutVidPidKey(const WideString& path) {
  if (path.size() <= kKeyOffset) return WideString();
  return path.substr(kKeyOffset, kKeyLength);
}

std::int32_t GetDevArray(const GUID& category, VidPidList& list) {
  std::int32_t result = 1;
  HDEVINFO deviceSet = SetupDiGetClassDevsW(&category, nullptr, nullptr, kDeviceSetFlags);
  if (deviceSet == INVALID_HANDLE_VALUE) return 0;

  SP_DEVINFO_DATA device_info_data;
  std::memset(&device_info_data, 0, sizeof device_info_data);
  device_info_data.cbSize = sizeof(SP_DEVINFO_DATA);

  for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceSet, index, &device_info_data); ++index) {
    DWORD requiredLength = 0;
    SP_DEVICE_INTERFACE_DATA deviceInterfaceData;
    std::memset(&deviceInterfaceData, 0, sizeof deviceInterfaceData);
    deviceInterfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    VidPid_isVendor listitem;

    if (!SetupDiEnumDeviceInterfaces(deviceSet, nullptr, &category, index, &deviceInterfaceData)) break;

    // Size query: its result is not examined, only the size it reports.
    SetupDiGetDeviceInterfaceDetailW(deviceSet, &deviceInterfaceData, nullptr, 0, &requiredLength, nullptr);
    if (requiredLength < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) break;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(malloc(requiredLength));
    if (detail == nullptr) break;
    std::memset(detail, 0, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(deviceSet, &deviceInterfaceData, detail, requiredLength, &requiredLength,
                                          &device_info_data)) {
      free(detail);
      break;
    }

    // The path fills the record from byte 4 to the reported size.
    const std::size_t pathCapacity = (requiredLength - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) /
                                     sizeof(WCHAR);
    const std::size_t pathLength = BoundedLength(detail->DevicePath, pathCapacity);
    printf("GetDevArray  DevicePath %s\n", NarrowForConsole(detail->DevicePath, pathLength).c_str());

    WideString str(detail->DevicePath, pathLength);
    str = CutVidPidKey(str);
    listitem.vidPid = str;
    free(detail);

    DWORD dwType = 0;
    DWORD requiredLen = 0;
    WCHAR* manufacturer = nullptr;
    DWORD manufacturerChars = kManufacturerBufferChars;
    result = ReadManufacturer(deviceSet, device_info_data, manufacturerChars, manufacturer, dwType, requiredLen);
    if (result == 0 && requiredLen > kManufacturerBufferChars * sizeof(WCHAR)) {
      // One second read with a buffer of the size the first one asked for.
      free(manufacturer);
      manufacturerChars = requiredLen / 2;
      result = ReadManufacturer(deviceSet, device_info_data, manufacturerChars, manufacturer, dwType, requiredLen);
    }

    if (result == 1) {
      const WideString strManufacturer = WIDE("Microsoft");
      const WideString text(manufacturer, BoundedLength(manufacturer, manufacturerChars));
      listitem.isVendor = (text == strManufacturer) ? 0 : 1;
      list.push_back(listitem);
    }
    free(manufacturer);
  }

  SetupDiDestroyDeviceInfoList(deviceSet);
  return result;
}
