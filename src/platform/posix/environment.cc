/*
 * Reads environment variables, converting the name and the value between UTF-8 and the system code
 * page.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/code_page_conversion.h"

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(TextToSystem(name).c_str());
  return value ? TextFromSystem(value) : std::string();
}

bool EnvironmentValueFits(const std::string& name, std::string* utf8) {
  const char* value = std::getenv(TextToSystem(name).c_str());
  utf8->assign(value ? value : "");
  std::string text;
  // utf8 keeps the raw system bytes; the result is true when the value is empty or converts
  // exactly.
  return utf8->empty() || ExactTextFromSystem(*utf8, &text);
}
