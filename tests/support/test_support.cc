/*
 * Gives the unit tests scratch folders that last for one test, plus thin wrappers for whole files,
 * folder listings and environment variables. MakeScratchFolder records each folder in a
 * mutex-guarded list. On its first call it appends a listener whose OnTestEnd takes that list and
 * removes each folder in it.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/scratch_files.h"

namespace fs = std::filesystem;

namespace {

constexpr char kGroup[] = "jobfact-tests";

std::mutex g_mutex;
std::vector<std::string> g_folders;  // made by the test that runs

// Removes the folders of the test that ended, passed or failed; one that cannot go fails it.
class ScratchRemover : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    std::vector<std::string> folders;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // Swapping under the lock empties the list for the next test, while the removals run without
      // holding the mutex.
      folders.swap(g_folders);
    }
    for (const std::string& folder : folders)
      if (!RemoveFolderOf(kGroup, folder)) ADD_FAILURE() << "scratch folder left: " << folder;
  }
};

}  // namespace

std::string MakeScratchFolder() {
  std::string folder = MakeFolderIn(kGroup);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Registered with the first folder, inside a test: the listeners are not being called then.
  static bool registered =
      (testing::UnitTest::GetInstance()->listeners().Append(new ScratchRemover), true);
  (void)registered;
  g_folders.push_back(folder);
  return folder;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (!WriteFileBytes(path, bytes)) ADD_FAILURE() << "fixture not written: " << path;
}

std::string ReadWholeFile(const std::string& path) { return ReadFileBytes(path); }

bool FileExistsForTest(const std::string& path) {
  std::error_code error;
  // With the error_code form, a path that cannot be checked reads as absent instead of throwing.
  return fs::exists(path, error);
}

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  // This overload throws when the folder cannot be listed.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Sorting makes the result independent of the order the system lists entries in.
  std::sort(names.begin(), names.end());
  return names;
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
  // On Windows, setting an empty value removes the variable.
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}
