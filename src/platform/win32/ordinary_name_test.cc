// Paths as the job would hand them on, judged by their full form.
#include "platform/ordinary_name.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(Win32OrdinaryName, FullFormOfWhatTheJobHandsOn) {
  const std::string folder = MakeScratchFolder();
  char here[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, here);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  const struct {
    std::string path;
    NameFault fault;
    std::string name;
  } cases[] = {
      {folder + "tmp\\\\LIST.TMP", NameFault::kNone, ""},
      {folder + "tmp.\\JOBTAR.INI", NameFault::kClosingDot, folder + "tmp."},
      {"tmp \\JOBTAR.INI", NameFault::kClosingBlank, folder + "tmp "},  // from the current folder
      {folder + "x\\..\\NUL.log", NameFault::kDeviceName, folder + "NUL.log"},
      {"CONOUT$", NameFault::kDeviceName, folder + "CONOUT$"},
      // Every spelling of the system's device path forms, which programs read apart.
      {"\\\\?\\" + folder + "tmp\\", NameFault::kDevicePathForm, "\\\\?\\" + folder + "tmp\\"},
      {"//?/" + folder + "tmp./", NameFault::kDevicePathForm, "//?/" + folder + "tmp./"},
      {"\\\\?/" + folder + "tmp", NameFault::kDevicePathForm, "\\\\?/" + folder + "tmp"},
      {"\\\\.\\" + folder + "Progs.\\", NameFault::kDevicePathForm,
       "\\\\.\\" + folder + "Progs.\\"},
      // A drive's current folder is each program's own.
      {"C:", NameFault::kDriveRelative, "C:"},
      {"c:tmp\\", NameFault::kDriveRelative, "c:tmp\\"},
      {folder, NameFault::kNone, ""},
      {folder.substr(0, 3) + "." + folder.substr(2), NameFault::kNone, ""},
      {"\\\\srv\\\\comp\\T\\", NameFault::kMalformedShare, "\\\\srv\\\\comp\\T\\"},
      {"\\\\srv\\comp\\T.\\", NameFault::kClosingDot, "\\\\srv\\comp\\T."},
  };
  for (const auto& c : cases) {
    std::string name = "?";
    EXPECT_EQ(OrdinaryOpenFault(c.path, &name), c.fault) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  SetCurrentDirectoryA(here);
}

}  // namespace
