// A stand-in for the suite's packer, for the end-to-end tests: appends to the file named by
// PACKER_RECORD that it ran, its current directory and JOBTMP (UTF-8, one item a line), waits a
// little, then that it finished.
#include <windows.h>

#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[4096];
  DWORD count = GetEnvironmentVariableW(name, value, 4096);
  return count > 0 && count < 4096 ? std::wstring(value, count) : std::wstring();
}

void Append(const std::wstring& record, const std::wstring& line) {
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::wstring text = line + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  DWORD written;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int main() {
  std::wstring record = Variable(L"PACKER_RECORD");
  if (record.empty()) return 2;
  wchar_t here[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, here);
  Append(record, L"ran");
  Append(record, L"cwd=" + std::wstring(here, length));
  Append(record, L"jobtmp=" + Variable(L"JOBTMP"));
  Sleep(300);
  Append(record, L"finished");
  return 7;  // the job does not look at it
}
