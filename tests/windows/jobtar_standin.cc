// A stand-in for the suite's packer, for the end-to-end tests: appends to the file named by
// PACKER_RECORD that it ran, its current directory and JOBTMP (UTF-8, one item a line), waits a
// little, then that it finished. When PACKER_READS names a file, it first reads its job the way an
// ordinary program does (no \\?\ prefix, the system's own clean-up of each name, narrow names in
// the OEM code page): JOBTAR.INI in JOBTMP, the list its FileList names, and each file that list
// names, appending to PACKER_READS one line for each: "read PATH: CONTENT", "device PATH" (not
// read) or "missing PATH". When PACKER_STOP names a file, it makes it before reading and waits
// until the test removes it.
#include <windows.h>

#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[4096];
  DWORD count = GetEnvironmentVariableW(name, value, 4096);
  return count > 0 && count < 4096 ? std::wstring(value, count) : std::wstring();
}

std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::wstring Wide(const std::string& bytes, UINT code_page) {
  int size =
      MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                      size);
  return wide;
}

void Append(const std::wstring& record, const std::wstring& line) {
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string bytes = Utf8(line + L"\n");
  DWORD written;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Reads a disk file whole; a device is not read.
enum class Opened { kRead, kDevice, kMissing };
Opened ReadOrdinary(HANDLE file, std::string* content) {
  content->clear();
  if (file == INVALID_HANDLE_VALUE) return Opened::kMissing;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Opened::kDevice;
  }
  char buffer[4096];
  DWORD count;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
    content->append(buffer, count);
  CloseHandle(file);
  return Opened::kRead;
}

HANDLE OpenNarrow(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Note(const std::wstring& reads, Opened opened, const std::wstring& path,
          const std::string& content) {
  if (opened == Opened::kRead)
    Append(reads, L"read " + path + L": " + Wide(content, CP_OEMCP));
  else
    Append(reads, (opened == Opened::kDevice ? L"device " : L"missing ") + path);
}

void ReadJob(const std::wstring& reads) {
  SetFileApisToOEM();
  std::wstring folder = Variable(L"JOBTMP");
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L':') folder += L'\\';
  std::wstring job_path = folder + L"JOBTAR.INI";
  std::string job;
  Opened opened = ReadOrdinary(CreateFileW(job_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                               &job);
  Note(reads, opened, job_path, "");
  size_t at = job.find("FileList=");
  if (at == std::string::npos) return;
  std::string list_path = job.substr(at + 9, job.find('\r', at) - at - 9);
  std::string list;
  Note(reads, ReadOrdinary(OpenNarrow(list_path), &list), Wide(list_path, CP_OEMCP), "");
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find("\r\n", start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start), content;
    Opened document = ReadOrdinary(OpenNarrow(line), &content);
    Note(reads, document, Wide(line, CP_OEMCP), content);
    start = end + 2;
  }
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
  std::wstring reads = Variable(L"PACKER_READS");
  // A test's stop: the stand-in makes the file PACKER_STOP names, and reads nothing until the test
  // removes it.
  std::wstring stop = Variable(L"PACKER_STOP");
  if (!stop.empty()) {
    Append(stop, L"stopped");
    while (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(20);
  }
  if (!reads.empty()) ReadJob(reads);
  Sleep(300);
  Append(record, L"finished");
  return 7;  // the job does not look at it
}
