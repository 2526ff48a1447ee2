// How the tests show an Error in their messages.
#include "platform/system_error.h"

#include <ostream>

void PrintTo(const Error& error, std::ostream* out) {
  *out << error.number << " (system " << error.system << ")";
}
