// Reads a program's version resource for the end-to-end tests: VERSIONINFO program output.
// Writes to the output file, in UTF-8, one "Name=value" line for each string of the first
// translation, "Fixed=a.b.c.d" from the fixed part, "Translation=llllcccc" (language and code page
// of the first translation) and "Language=llll" for each language the resource is tagged with, in
// hexadecimal. Exit code 1 when there is no resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Hex4(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
  *reinterpret_cast<std::string*>(out) += "Language=" + Hex4(language) + "\n";
  return TRUE;
}

std::string Utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 1;
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) return 1;

  std::string out;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
    out += "Fixed=" + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS)) + "\n";

  WORD* translation = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 2 * sizeof(WORD))
    return 1;
  out += "Translation=" + Hex4(translation[0]) + Hex4(translation[1]) + "\n";
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 1;
  EnumResourceLanguagesW(module, MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(1),
                         AddLanguage, reinterpret_cast<LONG_PTR>(&out));
  FreeLibrary(module);
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright",
                              L"ProductName", L"ProductVersion"}) {
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) && value)
      out += Utf8(name) + "=" + Utf8(value) + "\n";
  }

  FILE* file = _wfopen(argv[2], L"wb");
  if (!file) return 1;
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
  return 0;
}
