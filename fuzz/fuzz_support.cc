#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

std::string g_scratch;

void RemoveScratch() {
  std::error_code error;
  fs::remove_all(g_scratch, error);
}

}  // namespace

const std::string& ScratchFolder() {
  if (!g_scratch.empty()) return g_scratch;
  std::mt19937_64 generator{std::random_device{}()};
  fs::path base = fs::temp_directory_path() / "jobfact-fuzz";
  fs::create_directories(base);
  for (;;) {
    fs::path folder = base / std::to_string(generator());
    if (fs::create_directory(folder)) {
      g_scratch = folder.string() + "/";
      std::atexit(RemoveScratch);
      return g_scratch;
    }
  }
}

std::string TakeField(std::string_view* input) {
  size_t end = input->find('\0');
  std::string field(input->substr(0, end));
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
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
