/*
 * Backs the fuzz targets with one scratch folder per process, NUL-separated field splitting,
 * CR-based line splitting, whole-file writes and folder listings. ScratchFolder creates the folder
 * on its first call and registers its removal at exit, so every later call and every target in the
 * process shares the one folder. Violation ends the process through abort, which libFuzzer counts
 * as a crash.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/scratch_files.h"

namespace fs = std::filesystem;

namespace {

constexpr char kGroup[] = "jobfact-fuzz";
std::string g_scratch;

void RemoveScratch() { (void)RemoveFolderOf(kGroup, g_scratch); }

}  // namespace

const std::string& ScratchFolder() {
  // An empty name means the folder is not made yet, and the atexit registration sits in the same
  // branch as the creation.
  if (g_scratch.empty()) {
    g_scratch = MakeFolderIn(kGroup);
    std::atexit(RemoveScratch);
  }
  return g_scratch;
}

std::string TakeField(std::string_view* input) {
  size_t end = input->find('\0');
  std::string field(input->substr(0, end));
  // With no NUL left the whole rest is consumed; otherwise the NUL is dropped too, so "a\0b" gives
  // "a" and leaves "b".
  input->remove_prefix(end == std::string_view::npos ? input->size() : end + 1);
  return field;
}

std::vector<std::string> SplitLines(std::string_view text, bool stop_at_eof) {
  if (stop_at_eof) text = text.substr(0, text.find('\x1A'));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, cr - pos));
    pos = cr + 1;
    // A CR LF pair counts as one line end, while an LF not right after a CR stays inside the
    // line's text.
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  if (!WriteFileBytes(path, bytes)) Violation("a fixture file could not be written");
}

void RemoveFile(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

void Violation(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
