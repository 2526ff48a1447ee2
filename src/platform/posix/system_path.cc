#include "platform/system_path.h"

#include "platform/posix/native.h"

bool PathToSystem(const std::string& path, std::string* system_path) {
  return !path.empty() && NativePath(path, system_path);
}
