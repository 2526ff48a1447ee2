// The Error record's rules, and how the system's codes are named; also how the tests show an Error
// in their messages.
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const Error& error, std::ostream* out) {
  *out << error.number << " (system " << error.system << ")";
}

namespace {

TEST(Error, ASuccessCarriesNoSystemCode) {
  struct Case {
    Error error;
    bool failed;
    int32_t system;
  } cases[] = {
      {Error(kErrNone, 13), false, 0},  // a code left over from an earlier call is not kept
      {Error(kErrAccessDenied, 13), true, 13},
      {Error(kErrDiskFull), true, 0},  // a bare number: no system cause
      {PathAccessError(40), true, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(c.error), c.failed) << c.error.number;
    EXPECT_EQ(c.error.system, c.system) << c.error.number;
  }
}

TEST(Error, ANumberComparesTheNumberAloneAnErrorBothParts) {
  EXPECT_TRUE(Error(kErrAccessDenied, 13) == kErrAccessDenied);
  EXPECT_FALSE(Error(kErrAccessDenied, 13) == kErrDiskFull);
  EXPECT_TRUE(Error(kErrAccessDenied, 13) == Error(kErrAccessDenied, 13));
  EXPECT_FALSE(Error(kErrAccessDenied, 13) == Error(kErrAccessDenied, 11));
  EXPECT_FALSE(Error(kErrAccessDenied, 13) == Error(kErrFileNotFound, 13));
}

TEST(SystemErrorName, NamesTheCodeAsTheSystemDoes) {
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {
#ifdef _WIN32
      {5, "Win32 5"},
      {112, "Win32 112"},
#else
      {13, "errno 13 EACCES"},
      {28, "errno 28 ENOSPC"},
      {4242, "errno 4242"},  // a code the system has no name for: the number alone
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(SystemErrorName(c.code), c.name);
}

}  // namespace
