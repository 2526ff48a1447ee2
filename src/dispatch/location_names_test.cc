#include "dispatch/location_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "support/test_support.h"

namespace {

// The euro sign, which the OEM code page that the job converts with lacks, as the system's narrow
// text: UTF-8 on POSIX, the ANSI code page (which has it) on Windows.
#ifdef _WIN32
const std::string kEuro = "\x80";
#else
const std::string kEuro = "\xE2\x82\xAC";
#endif

TEST(LocationNames, ANameOutsideTheCodePageIsUnusable) {
  SetConversionCodePage(CodePage::kOem);
  const struct {
    std::string root, tmp;  // JOBROOT, JOBTMP
    std::string job_tmp;    // the temporary folder in force
    std::vector<Location> unusable;
  } cases[] = {
      {"C:\\DADES\\", "C:\\TMP\\", "C:\\TMP\\", {}},
      {"C:\\DADES\\", "C:\\TMP\\" + kEuro + "\\", "C:\\TMP\\?\\", {Location::kTemporary}},
      // A temporary folder from the terminal folder was read from a file, whole.
      {"C:\\DADES\\" + kEuro, "", "C:\\TERM\\", {Location::kDataRoot}},
  };
  for (const auto& c : cases) {
    SetEnvironment("JOBROOT", c.root);
    SetEnvironment("JOBTMP", c.tmp);
    SessionSettings settings;
    settings.JobRoot = "C:\\DADES\\?";
    settings.JobTmp = c.job_tmp;
    std::vector<UnusableLocation> found = UnusableLocations(settings);
    ASSERT_EQ(found.size(), c.unusable.size()) << c.root << " " << c.tmp;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].location, c.unusable[i]);
      EXPECT_TRUE(found[i].outside_code_page);
      // The name as the system holds it, for the log.
      EXPECT_EQ(found[i].value, found[i].location == Location::kTemporary
                                    ? "C:\\TMP\\\xE2\x82\xAC\\"
                                    : "C:\\DADES\\\xE2\x82\xAC");
    }
  }
  UnsetEnvironment("JOBROOT");
  UnsetEnvironment("JOBTMP");
  SetConversionCodePage(CodePage::kAnsi);
}

}  // namespace
