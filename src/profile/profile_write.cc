#include "profile/profile_write.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "common/random.h"
#include "common/text_lines.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/system_seam.h"
#include "profile/profile_syntax.h"

namespace {

// A file held open by another program is copied and replaced again for this long.
constexpr int64_t kRetryMilliseconds = 2000;
// A writer waits this long for its turn while the turn's holder does not change.
constexpr int64_t kTurnBoundMilliseconds = 60000;
constexpr int kRetryPauseMilliseconds = 50;
constexpr size_t kWriteChunk = 64 * 1024;

enum class Copy { kDone, kRetry, kFailed };

// Everything up to and including the last ":", "\" or "/".
std::string FolderPart(const std::string& file) {
  size_t last = file.find_last_of(":\\/");
  return last == std::string::npos ? std::string() : file.substr(0, last + 1);
}

// Creates a new temporary file in `folder`, never opening one that exists already.
OwnedFile CreateTemporary(const std::string& folder, int64_t deadline, std::string* name,
                          Error* error) {
  OwnedFile out;
  for (;;) {
    RandomReseedNow();
    *name = folder;
    for (int i = 0; i < 8; ++i)
      *name += static_cast<char>('0' + static_cast<int>(RandomDraw() * 10));
    *name += ".tmp";
    *error = FileOpen(*name, FileAccess::kWrite, FileCreate::kCreateNew, FileShare::kExclusive,
                      out.put());
    if (*error == kErrNone) return out;
    if (!PathExists(*name) || SteadyMilliseconds() >= deadline) return out;
  }
}

struct Output {
  OwnedFile file;
  std::string buffer;
  bool ok = true;
  bool part_written = false;
  Error error;  // of the first write that failed
};

bool WriteOut(Output* out) {
  Error error = FileWrite(out->file.get(), out->buffer);
  if (error != kErrNone && out->error == kErrNone) out->error = error;
  return error == kErrNone;
}

void Put(Output* out, std::string_view line) {
  out->buffer.append(line);
  out->buffer.append("\r\n");
  if (out->file && out->buffer.size() >= kWriteChunk) {
    out->ok = out->ok && WriteOut(out);
    out->buffer.clear();
    if (!out->part_written) Seam().rewrite_point(RewritePoint::kCopying);
    out->part_written = true;
  }
}

// Copies `text` (the file's content) into `out` with the requested change (its buffer alone when
// it has no file).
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

// A refusal (70) of the file that another program may end by letting the file go.
Copy RetryIfHeld(const std::string& file) {
  return FileReplaceObstacle(file) == FileObstacle::kRefused ? Copy::kFailed : Copy::kRetry;
}

// One attempt: a new temporary file holding a fresh copy of the file with `changes` made, one
// after the other as separate writes would make them, which then replaces the file. `failure`
// gets what kept an attempt from replacing the file.
Copy WriteOnce(const std::string& file, const std::vector<ProfileChange>& changes, FileSync sync,
               int64_t deadline, Error* failure) {
  std::string temporary;
  Output out;
  *failure = kErrPathAccess;
  out.file = CreateTemporary(FolderPart(file), deadline, &temporary, failure);
  if (!out.file) return Copy::kFailed;
  *failure = kErrPathAccess;  // until the replace succeeds: a copy that could not be made
  Seam().rewrite_point(RewritePoint::kTemporaryCreated);

  Copy outcome = Copy::kFailed;
  std::string text;
  OwnedFile in;
  Error error =
      FileOpen(file, FileAccess::kRead, FileCreate::kOpenExisting, FileShare::kShared, in.put());
  if (error == kErrNone) {
    error = FileReadAll(in.get(), &text);
    out.ok = error == kErrNone;
    if (!out.ok) *failure = error;
    in.reset();
  } else if (error == kErrAccessDenied) {
    out.ok = false;
    *failure = error;
    outcome = RetryIfHeld(file);
  } else {
    out.ok = error == kErrFileNotFound;  // a missing file is written from nothing
    if (!out.ok) *failure = error;
  }
  if (out.ok && !changes.empty()) {
    // Each change but the last is made in memory: what a write of it alone would leave on disk,
    // and the next one would read.
    for (size_t i = 0; i + 1 < changes.size(); ++i) {
      Output made;
      CopyChanged(text, changes[i].section, changes[i].key, changes[i].value, &made);
      text.swap(made.buffer);
    }
    const ProfileChange& last = changes.back();
    CopyChanged(text, last.section, last.key, last.value, &out);
    out.ok = out.ok && WriteOut(&out);
    if (out.ok && sync == FileSync::kFlush) {
      error = FileFlush(out.file.get());
      out.ok = error == kErrNone;
      if (!out.ok) *failure = error;
    }
    if (out.ok) Seam().rewrite_point(RewritePoint::kFlushed);
    if (out.error != kErrNone) *failure = out.error;  // a full disk is told as such
  }
  out.file.reset();  // closed before it replaces the file
  if (out.ok) {
    Seam().rewrite_point(RewritePoint::kReplacing);
    error = FileReplace(temporary, file, sync);
    if (error == kErrNone) {
      Seam().rewrite_point(RewritePoint::kReplaced);
      *failure = kErrNone;
      return Copy::kDone;
    }
    *failure = error;
    if (error == kErrAccessDenied) outcome = RetryIfHeld(file);
  }
  (void)FileDelete(temporary);  // a temporary that stays is only clutter; the failure is told
  return outcome;
}

// The part of `text` before its first CR or LF.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string TurnKey(const std::string& file) { return FoldUpper(file); }

}  // namespace

void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  (void)ProfileWriteStatus(file, section, key, value);
}

Error ProfileWriteStatus(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& value, FileSync sync) {
  ProfileWriter writer;
  return ProfileWriteWith(&writer, file, section, key, value, sync).error;
}

ProfileWriteOutcome ProfileWriteWith(ProfileWriter* writer, const std::string& file,
                                     const std::string& section, const std::string& key,
                                     const std::string& value, FileSync sync) {
  return ProfileWriteKeys(writer, file, {{section, key, value}}, sync);
}

ProfileWriteOutcome ProfileWriteKeys(ProfileWriter* writer, const std::string& file,
                                     const std::vector<ProfileChange>& changes, FileSync sync) {
  ProfileWriteOutcome outcome;
  if (changes.empty()) return outcome;
  std::vector<ProfileChange> one_line;
  one_line.reserve(changes.size());
  for (const ProfileChange& change : changes)
    one_line.push_back({FirstLine(change.section), FirstLine(change.key), FirstLine(change.value)});
  // Two writers that each copied the file and then replaced it would lose the change of the one
  // that replaced it first: each copies and replaces in its own turn, and none without it.
  const std::string turn_key = TurnKey(file);
  if (std::find(writer->stalled.begin(), writer->stalled.end(), turn_key) !=
      writer->stalled.end()) {
    outcome.error = kErrAccessDenied;
    outcome.refused_at_once = true;
    return outcome;
  }
  OwnedTurn turn;
  outcome.error =
      FileWriterLock(file, Seam().turn_bound(kTurnBoundMilliseconds), turn.put(), &outcome.route);
  if (outcome.error != kErrNone) {
    if (outcome.route.held != TurnPart::kNone) writer->stalled.push_back(turn_key);
    return outcome;
  }
  int64_t deadline = SteadyMilliseconds() + kRetryMilliseconds;
  while (WriteOnce(file, one_line, sync, deadline, &outcome.error) == Copy::kRetry &&
         SteadyMilliseconds() + kRetryPauseMilliseconds < deadline) {
    SleepMilliseconds(kRetryPauseMilliseconds);
  }
  return outcome;
}
