#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

std::string MakeScratchFolder() {
  static std::mt19937_64 generator{std::random_device{}()};
  fs::path base = fs::temp_directory_path() / "jobfact-tests";
  fs::create_directories(base);
  for (;;) {
    fs::path folder = base / std::to_string(generator());
    if (fs::create_directory(folder)) {
      std::string text = folder.string();
      text += static_cast<char>(fs::path::preferred_separator);
      return text;
    }
  }
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExistsForTest(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnvironment(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}
