// Holds a file open for the end-to-end tests: HOLDFILE path share marker milliseconds.
// share is "none" (no sharing), "readwrite" (others may read and write, not delete or rename) or
// "delete" (opened to be deleted, sharing everything, and marked so: its delete stays pending while
// it is held). The marker file is created once the file is open; the file is let go when the
// marker is deleted, or at the latest after the given time.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  bool pending = wcscmp(argv[2], L"delete") == 0;
  DWORD share = wcscmp(argv[2], L"none") == 0 ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (pending) share |= FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(argv[1], pending ? DELETE : GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  FILE_DISPOSITION_INFO gone = {TRUE};
  if (pending && !SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone))
    return 1;
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(marker);
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[4]));
  while (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline)
    Sleep(20);
  CloseHandle(file);
  return 0;
}
