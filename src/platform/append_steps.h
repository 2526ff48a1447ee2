// The steps of an append that differ between systems: the open and its checks, the byte lock that
// gives the turn, the room on the disk, the write and its undo. The append is built on them once
// (append_file.cc).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "platform/system_path.h"

// A log file open for appending.
struct AppendTarget {
  FileHandle file = kNoFile;
  SystemName path;  // as given to AppendOpen
};

// Opens the file `path` names for appending, shared with other readers and writers, and created
// when missing; false, with nothing open, for a file that may not be written (append_file.h says
// which). Nothing that is passed over is created.
[[nodiscard]] bool AppendOpen(const SystemName& path, AppendTarget* target);

// One try at the writers' turn, without waiting.
enum class AppendTurn {
  kTaken,
  kHeld,     // another writer has it
  kTurnless  // the file system has no byte locks there: the write goes on without a turn
};
[[nodiscard]] AppendTurn AppendTakeTurn(const AppendTarget& target);

// The size of the file, the last byte of which is read with AppendReadByte.
[[nodiscard]] bool AppendSize(const AppendTarget& target, uint64_t* size);
[[nodiscard]] bool AppendReadByte(const AppendTarget& target, uint64_t offset, char* byte);

// True when `size` more bytes fit (under the process's file-size limit and on the disk) after the
// `end` bytes the file holds, so that the write is whole. The disk's figures are only a guide where
// other programs write too; none to go by counts as room.
[[nodiscard]] bool AppendFits(const AppendTarget& target, uint64_t end, uint64_t size);

// One write of all of `bytes` at the end of the file; `written` gets how many went in, also when
// the write was cut short. A write past the file-size limit fails and raises no signal.
[[nodiscard]] bool AppendWrite(const AppendTarget& target, std::string_view bytes,
                               uint64_t* written);

// Takes back the `written` bytes that a cut-short write left at the end of a file of `end` bytes
// before it, where nothing came after them.
void AppendTakeBack(const AppendTarget& target, uint64_t end, uint64_t written);

// Closes the file, which gives the turn back.
void AppendClose(AppendTarget* target);
