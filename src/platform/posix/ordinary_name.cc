#include "platform/ordinary_name.h"

// POSIX names are taken as they are by every program.
NameFault OrdinaryOpenFault(const std::string&, std::string* name) {
  name->clear();
  return NameFault::kNone;
}
