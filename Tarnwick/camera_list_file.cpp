#include "camera_list_file.h"

namespace {

constexpr DWORD kPathChars = 260;
// The folder part plus "vidpidlist.ini" (14 characters) and its terminator
// must fit in a path buffer.
constexpr std::size_t kMaxFolderChars = kPathChars - 15;

}  // namespace

bool WriteVidPidFile(VidPidList vidpidList) {
  WCHAR modulePath[kPathChars] = {};
  const DWORD moduleLength = GetModuleFileNameW(nullptr, modulePath, kPathChars);
  if (moduleLength == 0 || moduleLength >= kPathChars) return false;  // none, or cut

  const WCHAR* lastBackslash = wcsrchr(modulePath, WIDE('\\'));
  if (lastBackslash == nullptr) return false;
  const std::size_t folderLength = static_cast<std::size_t>(lastBackslash - modulePath) + 1;
  if (folderLength > kMaxFolderChars) return false;

  WCHAR filePath[kPathChars] = {};
  if (wcsncpy_s(filePath, kPathChars, modulePath, folderLength) != 0) return false;
  if (wcscpy_s(filePath + folderLength, kPathChars - folderLength, WIDE("vidpidlist.ini")) != 0) return false;

  // Opening with "wt+" creates the file or empties it; nothing is written
  // through the stream, the entries go through the profile calls by path.
  FILE* fp = nullptr;
  _wfopen_s(&fp, filePath, WIDE("wt+"));
  if (fp == nullptr) {
    printf("open file error\n");
    return false;
  }
  fclose(fp);

  WCHAR keyName[32] = {};
  for (const VidPid_isVendor& record : vidpidList) {
    swprintf_s(keyName, 32, WIDE("%d"), record.isVendor);
    if (!WritePrivateProfileStringW(WIDE("vidpidlist"), record.vidPid.c_str(), keyName, filePath)) return false;
  }
  return true;
}
