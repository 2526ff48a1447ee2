#include "profile/profile_write.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error_numbers.h"
#include "common/fixed_text.h"
#include "common/random.h"
#include "common/text_lines.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "profile/profile_syntax.h"

namespace {

// A replace refused by the system (file read-only or held open elsewhere) is retried this long.
constexpr int64_t kRetryMilliseconds = 2000;
constexpr int kRetryPauseMilliseconds = 50;
constexpr size_t kWriteChunk = 64 * 1024;

ProfileWriteReseed g_reseed = RandomReseedNow;

enum class Copy { kDone, kRetry, kFailed };

// Everything up to and including the last ":", "\" or "/".
std::string FolderPart(const std::string& file) {
  size_t last = file.find_last_of(":\\/");
  return last == std::string::npos ? std::string() : file.substr(0, last + 1);
}

// Creates a new temporary file in `folder`, never opening one that exists already.
FileHandle CreateTemporary(const std::string& folder, int64_t deadline, std::string* name) {
  for (;;) {
    g_reseed();
    *name = folder;
    for (int i = 0; i < 8; ++i)
      *name += static_cast<char>('0' + static_cast<int>(RandomDraw() * 10));
    *name += ".tmp";
    FileHandle out =
        FileOpen(*name, FileAccess::kWrite, FileCreate::kCreateNew, FileShare::kExclusive);
    if (out != kNoFile) return out;
    if (!PathExists(*name) || SteadyMilliseconds() >= deadline) return kNoFile;
  }
}

struct Output {
  FileHandle file = kNoFile;
  std::string buffer;
  bool ok = true;
};

void Put(Output* out, std::string_view line) {
  out->buffer.append(line);
  out->buffer.append("\r\n");
  if (out->buffer.size() >= kWriteChunk) {
    out->ok = out->ok && FileWrite(out->file, out->buffer);
    out->buffer.clear();
  }
}

// Copies `text` (the file's content) into `out` with the requested change.
void CopyChanged(std::string_view text, const std::string& section, const std::string& key,
                 const std::string& value, Output* out) {
  bool in_section = false;
  bool written = false;
  // Blank and comment-only lines since the last other line; written once the next line is dealt
  // with.
  std::vector<std::string_view> held;
  std::string replaced;
  auto add_key = [&] {
    if (!written && !section.empty() && !key.empty() && !value.empty()) {
      if (!in_section) Put(out, "[" + section + "]");
      Put(out, key + "=" + value);
    }
    written = true;
  };
  auto put_held = [&] {
    for (std::string_view line : held) Put(out, line);
    held.clear();
  };

  size_t pos = 0;
  std::string_view raw;
  while (NextLine(text, &pos, &raw)) {
    std::string_view cut = TrimBlanks(CutComment(raw));
    if (cut.empty()) {
      held.push_back(raw);
      continue;
    }
    bool drop = section.empty();
    std::string_view line = raw;
    if (!in_section) {
      if (cut[0] == '[' && NamesMatch(HeaderName(cut), section)) {
        in_section = true;
        if (key.empty() || section.empty()) drop = true;
      }
    } else if (cut[0] == '[') {
      add_key();
      in_section = false;  // a header of the same name right here does not start the section again
    } else if (size_t equals = cut.find('=');
               equals != std::string_view::npos &&
               (key.empty() || NamesMatch(cut.substr(0, equals), key))) {
      replaced.assign(raw.substr(0, raw.find('=') + 1));
      replaced += value;
      line = replaced;
      if (key.empty() || section.empty() || value.empty()) drop = true;
      written = true;
    }
    put_held();
    if (!drop) Put(out, line);
  }
  add_key();
  put_held();
}

// One attempt: a new temporary file holding a fresh copy of the file, which then replaces the file.
Copy WriteOnce(const std::string& file, const std::string& section, const std::string& key,
               const std::string& value, int64_t deadline) {
  std::string temporary;
  Output out;
  out.file = CreateTemporary(FolderPart(file), deadline, &temporary);
  if (out.file == kNoFile) return Copy::kFailed;

  Copy outcome = Copy::kFailed;
  std::string text;
  int16_t error = kErrNone;
  FileHandle in =
      FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, &error);
  if (in != kNoFile) {
    out.ok = FileReadAll(in, &text);
    FileClose(in);
  } else if (error == kErrAccessDenied) {
    out.ok = false;  // held exclusively by another program for now
    outcome = Copy::kRetry;
  } else {
    out.ok = error == kErrFileNotFound;  // a missing file is written from nothing
  }
  if (out.ok) {
    CopyChanged(text, section, key, value, &out);
    out.ok = out.ok && FileWrite(out.file, out.buffer) && FileFlush(out.file);
  }
  FileClose(out.file);
  if (out.ok) {
    if (FileReplace(temporary, file) == kErrNone) return Copy::kDone;
    outcome = Copy::kRetry;
  }
  FileDelete(temporary);
  return outcome;
}

// One attempt in this process's turn among the writers of the file: two writers that each copied
// the file and then replaced it would lose the change of the one that replaced it first.
Copy WriteInTurn(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value, int64_t deadline) {
  int16_t error = kErrNone;
  FileHandle turn = FileWriterLock(file, deadline - SteadyMilliseconds(), &error);
  if (turn == kNoFile && error == kErrAccessDenied) return Copy::kFailed;
  Copy outcome = WriteOnce(file, section, key, value, deadline);
  FileWriterUnlock(turn);
  return outcome;
}

}  // namespace

void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  int64_t deadline = SteadyMilliseconds() + kRetryMilliseconds;
  while (WriteInTurn(file, section, key, value, deadline) == Copy::kRetry &&
         SteadyMilliseconds() + kRetryPauseMilliseconds < deadline) {
    SleepMilliseconds(kRetryPauseMilliseconds);
  }
}

ProfileWriteReseed SetProfileWriteReseed(ProfileWriteReseed reseed) {
  ProfileWriteReseed previous = g_reseed;
  g_reseed = reseed ? reseed : RandomReseedNow;
  return previous;
}
