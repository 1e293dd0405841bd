// Loads an asset library image the way its consumer does and checks what the
// loader finds: every listed resource by type name and ID under 0x0404 with
// exactly the bytes of its asset file, on an 8-byte boundary, and nothing
// under any other language; the manifest under 0x0409 alone; nothing for the
// resources the variant lacks. Thread start and end, and the unload, run the
// entry function through every reason code.
//
//   ymloadtest DLL [--present TYPE ID FILE]... [--absent TYPE ID]... [--manifest FILE]
//
// Paths may be Unix paths; they are taken as paths on drive Z:.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr WORD kAssetLanguage = 0x0404;
constexpr WORD kManifestLanguage = 0x0409;
constexpr WORD kOtherLanguages[] = {0x0409, 0x0804};

int failures = 0;

void fail(const std::wstring& what) {
  std::fwprintf(stderr, L"FAIL %ls\n", what.c_str());
  ++failures;
}

std::wstring windowsPath(const std::wstring& path) {
  std::wstring out = path;
  if (!out.empty() && out[0] == L'/') out = L"Z:" + out;
  for (wchar_t& ch : out) {
    if (ch == L'/') ch = L'\\';
  }
  return out;
}

bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  FILE* f = _wfopen(windowsPath(path).c_str(), L"rb");
  if (f == nullptr) return false;
  bytes.clear();
  unsigned char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// A type given as digits is numeric; any other type is a name.
struct TypeArg {
  std::wstring text;
  bool numeric = false;
  WORD id = 0;
  LPCWSTR pointer() const { return numeric ? MAKEINTRESOURCEW(id) : text.c_str(); }
};

TypeArg parseType(const std::wstring& text) {
  TypeArg t;
  t.text = text;
  t.numeric = !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
  if (t.numeric) t.id = static_cast<WORD>(std::wcstoul(text.c_str(), nullptr, 10));
  return t;
}

std::wstring label(const TypeArg& type, WORD id, WORD language) {
  wchar_t buf[96];
  std::swprintf(buf, 96, L" %u (language 0x%04x)", id, language);
  return type.text + buf;
}

void expectFound(HMODULE module, const TypeArg& type, WORD id, WORD language, const std::wstring& file) {
  const std::wstring what = label(type, id, language);
  std::vector<unsigned char> expected;
  if (!readWholeFile(file, expected)) return fail(what + L": cannot read the asset file " + file);
  HRSRC found = FindResourceExW(module, type.pointer(), MAKEINTRESOURCEW(id), language);
  if (found == nullptr) return fail(what + L": not found");
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
  if (data == nullptr) return fail(what + L": found but cannot be locked");
  if (size != expected.size()) {
    return fail(what + L": size " + std::to_wstring(size) + L", asset file holds " + std::to_wstring(expected.size()));
  }
  if (reinterpret_cast<std::uintptr_t>(data) % 8 != 0) return fail(what + L": data not on an 8-byte boundary");
  if (size != 0 && std::memcmp(data, expected.data(), size) != 0) return fail(what + L": bytes differ from " + file);
  std::wprintf(L"ok   %ls: %lu bytes at an 8-byte boundary, equal to the asset file\n", what.c_str(),
               static_cast<unsigned long>(size));
}

void expectNotFound(HMODULE module, const TypeArg& type, WORD id, WORD language) {
  const std::wstring what = label(type, id, language);
  if (FindResourceExW(module, type.pointer(), MAKEINTRESOURCEW(id), language) != nullptr) {
    return fail(what + L": found, expected nothing");
  }
  std::wprintf(L"ok   %ls: not found\n", what.c_str());
}

DWORD WINAPI idleThread(LPVOID) { return 0; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: ymloadtest DLL [--present TYPE ID FILE]... [--absent TYPE ID]... [--manifest FILE]\n");
    return 2;
  }
  const std::wstring dll = windowsPath(argv[1]);
  HMODULE module = LoadLibraryW(dll.c_str());
  if (module == nullptr) {
    std::fwprintf(stderr, L"FAIL LoadLibraryW(%ls) failed: the entry function refused or the image is broken\n",
                  dll.c_str());
    return 1;
  }
  std::wprintf(L"ok   LoadLibraryW(%ls)\n", dll.c_str());

  for (int i = 2; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--present" && i + 3 < argc) {
      const TypeArg type = parseType(argv[i + 1]);
      const auto id = static_cast<WORD>(std::wcstoul(argv[i + 2], nullptr, 10));
      expectFound(module, type, id, kAssetLanguage, argv[i + 3]);
      for (WORD language : kOtherLanguages) expectNotFound(module, type, id, language);
      i += 3;
    } else if (option == L"--absent" && i + 2 < argc) {
      const TypeArg type = parseType(argv[i + 1]);
      const auto id = static_cast<WORD>(std::wcstoul(argv[i + 2], nullptr, 10));
      expectNotFound(module, type, id, kAssetLanguage);
      for (WORD language : kOtherLanguages) expectNotFound(module, type, id, language);
      i += 2;
    } else if (option == L"--manifest" && i + 1 < argc) {
      const TypeArg type = parseType(L"24");
      expectFound(module, type, 2, kManifestLanguage, argv[i + 1]);
      expectNotFound(module, type, 2, kAssetLanguage);
      expectNotFound(module, type, 2, 0x0804);
      i += 1;
    } else {
      std::fwprintf(stderr, L"ymloadtest: unexpected argument %ls\n", option.c_str());
      return 2;
    }
  }

  // A thread's start and end reach the entry function with thread attach and
  // detach; a refusal there would not show, but a crash would.
  HANDLE thread = CreateThread(nullptr, 0, idleThread, nullptr, 0, nullptr);
  if (thread == nullptr) {
    fail(L"CreateThread failed");
  } else {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    std::wprintf(L"ok   thread attach and detach\n");
  }
  if (!FreeLibrary(module)) {
    fail(L"FreeLibrary failed");
  } else {
    std::wprintf(L"ok   FreeLibrary (process detach)\n");
  }
  if (failures != 0) std::fwprintf(stderr, L"%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
