#include "platform/start_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/code_page_conversion.h"

namespace {

// The current directory, ending with "/"; empty when the system cannot tell.
std::string CurrentFolder() {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return std::string();
  std::string folder = cwd;
  free(cwd);
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// "\" names the root here as "/" does: every "\" reaches the system as "/".
std::string FullPath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return path;
  std::string folder;
  if (!ExactTextFromSystem(CurrentFolder(), &folder) || folder.empty()) return path;
  return folder + path;
}

SystemName FullPathFromVariable(const std::string& variable) {
  const char* value = std::getenv(TextToSystem(variable).c_str());
  if (!value || !*value) return SystemName();
  if (value[0] == '/') return value;
  return CurrentFolder() + value;  // as given when the system cannot tell where it is
}
