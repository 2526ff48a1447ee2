// Runs a program in a fresh console screen buffer and writes what it left there, for the end-to-end
// tests: CONSOLESHOT output program. The output file holds, in UTF-8, the buffer's width, each row
// up to the last one written (trailing blanks kept), and whether the cursor was left visible.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) return 3;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(buffer, &info)) return 3;
  // Room for scratch paths; a buffer is never smaller than its window.
  SetConsoleScreenBufferSize(
      buffer, COORD{std::max<SHORT>(info.dwSize.X, 200), std::max<SHORT>(info.dwSize.Y, 300)});
  if (!SetConsoleActiveScreenBuffer(buffer)) return 3;

  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 4;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  GetConsoleScreenBufferInfo(buffer, &info);
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(buffer, &cursor);
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out) return 5;
  std::fprintf(out, "width=%d\n", info.dwSize.X);
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(static_cast<size_t>(info.dwSize.X), L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                &read);
    row.resize(read);
    std::fprintf(out, "%s\n", Utf8(row).c_str());
  }
  std::fprintf(out, "cursor=%s\n", cursor.bVisible ? "shown" : "hidden");
  std::fclose(out);
  return 0;
}
