// The names that other programs, opening a path the ordinary way, read as another file or a device.
#include "platform/ordinary_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(OrdinaryName, NamesOtherProgramsReadOtherwise) {
  const struct {
    std::string_view name;
    bool file;
    NameFault fault;
  } cases[] = {
      {"factura.xml", true, NameFault::kNone},
      {"ACME S.L.", false, NameFault::kClosingDot},
      {"factura.xml.", true, NameFault::kClosingDot},
      {"...", false, NameFault::kClosingDot},
      {"Dades ", false, NameFault::kClosingBlank},
      {"factura.xml ", true, NameFault::kClosingBlank},
      {"S.L", false, NameFault::kNone},
      {" inici", true, NameFault::kNone},
      // The devices, in any letter case, with or without an extension.
      {"CON", true, NameFault::kDeviceName},
      {"con.xml", true, NameFault::kDeviceName},
      {"Aux.xml", true, NameFault::kDeviceName},
      {"PRN.tar.gz", true, NameFault::kDeviceName},
      {"NUL .xml", true, NameFault::kDeviceName},
      {"nul:stream", true, NameFault::kDeviceName},
      {"COM1.xml", true, NameFault::kDeviceName},
      {"lpt9", true, NameFault::kDeviceName},
      {"e\\f.xml", true, NameFault::kSeparatorInName},  // a share from another system shows one
      {"a/b.", false, NameFault::kSeparatorInName},
      {"COM\xC2\xB9.xml", true, NameFault::kDeviceName},  // a superscript digit counts
      {"LPT\xC2\xB3", true, NameFault::kDeviceName},
      {"CONIN$", true, NameFault::kDeviceName},
      {"conout$.log", true, NameFault::kDeviceName},
      // Names that only begin or end like one.
      {"CONSUM.xml", true, NameFault::kNone},
      {"xCON.xml", true, NameFault::kNone},
      {"COM10.xml", true, NameFault::kNone},
      {"COM.xml", true, NameFault::kNone},
      {"LPTA", true, NameFault::kNone},
      {"COM\xC2\xB4", true, NameFault::kNone},
      {"CONOUT", true, NameFault::kNone},
      {"AUX-2024.xml", true, NameFault::kNone},
      // A folder named like a device is read alike: only the file at the end is taken for one.
      {"CON", false, NameFault::kNone},
      {"aux.d", false, NameFault::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameFaultOf(c.name, c.file), c.fault) << c.name << (c.file ? " (file)" : " (folder)");
}

TEST(OrdinaryName, FirstFaultOfAFullPath) {
  const struct {
    std::string_view path;
    NameFault fault;
    std::string_view up_to;
  } cases[] = {
      {"C:\\Dades\\DOCUMENT\\a.xml", NameFault::kNone, ""},
      {"C:\\Dades\\ACME S.L.\\factura.xml", NameFault::kClosingDot, "C:\\Dades\\ACME S.L."},
      {"C:\\Dades\\a \\b.\\c.xml", NameFault::kClosingBlank, "C:\\Dades\\a "},
      {"C:\\Dades\\DOCUMENT\\AUX.xml", NameFault::kDeviceName, "C:\\Dades\\DOCUMENT\\AUX.xml"},
      {"C:\\Dades\\CON\\a.xml", NameFault::kNone, ""},
      {"C:\\TMP\\CON\\", NameFault::kNone, ""},  // a folder, closed by its separator
      {"C:\\TMP\\\\LIST.TMP", NameFault::kNone, ""},
      {"C:/tmp./LIST.TMP", NameFault::kClosingDot, "C:/tmp."},
      {"\\\\srv\\comp\\R.\\a.xml", NameFault::kClosingDot, "\\\\srv\\comp\\R."},
      {"\\\\srv.\\comp.\\a.xml", NameFault::kNone, ""},  // the root is not looked at
      {"\\\\srv\\comp\\NUL", NameFault::kDeviceName, "\\\\srv\\comp\\NUL"},
      // Prefixed forms go to the system as they are, from every program.
      {"\\\\?\\C:\\Dades.\\CON.xml", NameFault::kNone, ""},
      {"\\\\.\\COM1", NameFault::kNone, ""},
  };
  for (const auto& c : cases) {
    size_t end = 99;
    EXPECT_EQ(PathNameFault(c.path, &end), c.fault) << c.path;
    EXPECT_EQ(c.path.substr(0, end), c.up_to) << c.path;
  }
}

}  // namespace
