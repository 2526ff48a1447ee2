#include "support/scratch_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Removes `path` and all below it through its \\?\ form, which reaches names deeper than 260
// characters (the standard library's calls do not): read-only files are made writable first, and
// links and junctions are removed, never entered.
void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
  }
  RemoveDirectoryW(path.c_str());
}
#else
// Gives the owner every right on `path` and, for a folder, on what it holds: links are left as
// they are and never followed.
void GiveBackRights(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  if (error || fs::is_symlink(status)) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  if (!fs::is_directory(status)) return;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    GiveBackRights(it->path());
}
#endif

}  // namespace

std::string MakeFolderIn(const std::string& group) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  const fs::path base = fs::temp_directory_path() / group;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Made again each time: another process may have removed it as its last folder went.
    fs::create_directories(base, error);
    fs::path folder = base / std::to_string(generator());
    if (fs::create_directory(folder, error)) {
      std::string text = folder.string();
      text += static_cast<char>(fs::path::preferred_separator);
      return text;
    }
  }
  throw fs::filesystem_error("no scratch folder can be made", base, error);
}

bool RemoveFolderOf(const std::string& group, const std::string& folder) {
  std::error_code error;
  fs::path path(folder);
  if (!path.has_filename()) path = path.parent_path();  // the closing separator
#ifdef _WIN32
  RemoveTree(L"\\\\?\\" + fs::absolute(path, error).wstring());
#else
  GiveBackRights(path);
  fs::remove_all(path, error);
#endif
  bool gone = !fs::exists(fs::symlink_status(path, error));
  fs::remove(fs::temp_directory_path(error) / group, error);  // only when empty
  return gone;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
