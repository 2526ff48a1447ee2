// Files and folders. Names are byte texts in the conversion code page; the back end converts them.
// Every operation returns its outcome, the Error where it can fail (its number
// 0 for none, with the system's own code behind it), and none throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_error.h"

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

enum class FileAccess { kRead, kWrite, kReadWrite };

enum class FileCreate {
  kOpenExisting,  // the file must exist
  kOpenAlways,    // opened, or created empty when missing
  kCreateAlways,  // created, or cut to length 0 when it exists
  kCreateNew,     // created; fails when a file of that name exists
};

enum class FileShare {
  kShared,     // other processes may read and write it meanwhile
  kExclusive,  // nobody else may open it while it is open here
};

// Opens a file into `*file` (kNoFile on failure); returns the error number, 0 for none. Like
// FileRead, FileWrite, FileDelete and FileReplace, it reports a failure only through that number.
// On POSIX, a file that kCreateAlways or kCreateNew opens for writing is the job user's own,
// readable and writable by that user alone: another user's file, a link, a FIFO or a device at its
// name is replaced where the folder allows it, and otherwise not written (70).
Error FileOpen(const std::string& path, FileAccess access, FileCreate create, FileShare share,
               FileHandle* file);
void FileClose(FileHandle file);

// Owns a handle: closes it (with `Close`) when it goes out of scope, so that no early return leaves
// one open. Move-only.
template <void (*Close)(FileHandle)>
class HandleOwner {
 public:
  HandleOwner() = default;
  explicit HandleOwner(FileHandle handle) : handle_(handle) {}
  HandleOwner(HandleOwner&& other) noexcept : handle_(other.release()) {}
  HandleOwner& operator=(HandleOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  ~HandleOwner() { reset(); }

  FileHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != kNoFile; }
  // Gives the handle up without closing it.
  FileHandle release() {
    FileHandle handle = handle_;
    handle_ = kNoFile;
    return handle;
  }
  // Closes the handle held and takes `handle` in its place.
  void reset(FileHandle handle = kNoFile) {
    if (handle_ != kNoFile) Close(handle_);
    handle_ = handle;
  }
  // For the calls that hand out a handle: closes the one held, then receives the new one.
  FileHandle* put() {
    reset();
    return &handle_;
  }

 private:
  FileHandle handle_ = kNoFile;
};

using OwnedFile = HandleOwner<FileClose>;

// Puts the size in bytes into `*size` (0 on failure); returns the error number. A folder (which
// POSIX opens for reading) has none: 70.
Error FileSize(FileHandle file, int64_t* size);

// Reads up to `size` bytes at the current position; `*count` is the count read, 0 at the end (and
// after an error). Returns the error number.
Error FileRead(FileHandle file, char* buffer, size_t size, int64_t* count);

// Where the current position lies in a hole of a sparse file (a stretch that holds no data and
// reads as zero bytes), moves it to the hole's end and returns the count of bytes passed over; 0
// elsewhere, and where the system does not tell holes apart (Windows here).
int64_t FileSkipHole(FileHandle file);

// Reads the whole file (as many bytes as its size) into `content`, reusing its storage; empty
// after an error. Returns the error number.
Error FileReadAll(FileHandle file, std::string* content);

// Writes all bytes; returns the error number (61 for a disk that is full).
Error FileWrite(FileHandle file, const char* data, size_t size);
inline Error FileWrite(FileHandle file, const std::string& data) {
  return FileWrite(file, data.data(), data.size());
}

// Moves the read and write position to `offset` bytes from the start; returns the error number.
Error FileSeek(FileHandle file, int64_t offset);

// Flushes the file's data to the disk; returns the error number.
Error FileFlush(FileHandle file);

// Deletes one file, its name taken literally. A read-only file is not deleted (70).
Error FileDelete(const std::string& path);

// Removes an empty folder (76 when it does not exist).
Error FolderRemove(const std::string& path);

// Whether a write waits for its data to reach the disk.
enum class FileSync { kFlush, kNoFlush };

// Puts `from` in the place of `to` in one step. With FileSync::kFlush the new content is flushed to
// the disk before and the folder after; with kNoFlush neither is (a crash soon after may leave `to`
// empty or as it was). Fails (70) while another process holds `to` open or when `to` is read-only.
Error FileReplace(const std::string& from, const std::string& to, FileSync sync = FileSync::kFlush);

// True when a file or folder of that name exists.
[[nodiscard]] bool PathExists(const std::string& path);

Error ChangeDirectory(const std::string& path);

// Entries found by a file pattern ("*" and "?" in its last component), with their attributes.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrVolume = 0x08;
constexpr uint32_t kAttrFolder = 0x10;
constexpr uint32_t kAttrLink =
    0x400;  // a link: the other attributes are those of what it points to

struct FoundEntry {
  std::string name;  // the entry's own name, without its folder
  uint32_t attributes = 0;
};

// Fills `entries` with what matches; returns 0, or 53 when nothing matches, 76 when the folder is
// missing.
Error FindFiles(const std::string& pattern, std::vector<FoundEntry>* entries);
