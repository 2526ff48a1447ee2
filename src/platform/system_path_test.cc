// The system's spelling of a name reaches the file that the job's own file calls reach by it.
#include "platform/system_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

// Reads a file by its UTF-8 name, as a library that opens files itself does.
std::string ReadBySystemName(const std::string& system_path) {
  std::ifstream in(std::filesystem::path(std::u8string(system_path.begin(), system_path.end())),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SystemPath, NamesTheFileTheJobNames) {
  const std::string folder = MakeScratchFolder();
  std::filesystem::create_directory(folder + "Dades");
  // 0x87 is a letter of the code page in force, spelt in several UTF-8 bytes by the system.
  const struct {
    const char* created;
    const char* asked;
  } cases[] = {
      {"Dades\\Sessio.ini", "Dades\\Sessio.ini"},
      {"Dades\\Sessio2.ini", "DADES\\sESSIO2.INI"},
      {"Dades\\Fa\x87tura.xml", "dades\\FA\x87TURA.XML"},
  };
  for (const auto& c : cases) {
    FileHandle file = kNoFile;
    ASSERT_EQ(FileOpen(folder + c.created, FileAccess::kWrite, FileCreate::kCreateNew,
                       FileShare::kExclusive, &file),
              kErrNone);
    ASSERT_NE(file, kNoFile) << c.created;
    ASSERT_EQ(FileWrite(file, std::string(c.created)), kErrNone);
    FileClose(file);
    std::string system_path;
    ASSERT_TRUE(PathToSystem(folder + c.asked, &system_path)) << c.asked;
    EXPECT_EQ(ReadBySystemName(system_path), c.created) << c.asked << " as " << system_path;
  }
}

TEST(SystemPath, RefusesATextThatCannotNameAFile) {
  std::string system_path;
  EXPECT_FALSE(PathToSystem("", &system_path));
  EXPECT_FALSE(PathToSystem(std::string("A.XML\0.TXT", 10), &system_path));
}

}  // namespace
