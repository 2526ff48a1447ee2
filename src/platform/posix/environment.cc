#include "platform/environment.h"

#include <cstdlib>

#include "platform/code_page_conversion.h"

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(TextToSystem(name).c_str());
  return value ? TextFromSystem(value) : std::string();
}
