// A stand-in for the system's forfiles, which Wine lacks, for the tests of the archive clean-up:
// writes its command line after the program's name (UTF-8) to forfiles.txt beside itself and ends
// with the code that FORFILES_CODE gives (forfiles ends with 1 when no file matches).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain() {
  std::wstring line = GetCommandLineW();
  // The program's name: quoted, or up to the first blank.
  size_t end = line[0] == L'"' ? line.find(L'"', 1) + 1 : line.find(L' ');
  std::wstring arguments = end >= line.size() ? L"" : line.substr(end);
  while (!arguments.empty() && arguments.front() == L' ') arguments.erase(0, 1);
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring record(self, length);
  record = record.substr(0, record.rfind(L'\\') + 1) + L"forfiles.txt";
  char utf8[4096];
  int size =
      WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
  FILE* out = _wfopen(record.c_str(), L"wb");
  if (!out || size == 0) return 99;
  std::fputs(utf8, out);
  std::fclose(out);
  const wchar_t* code = _wgetenv(L"FORFILES_CODE");
  return code ? _wtoi(code) : 0;
}
