/*
 * Tests of the profile reader. A table of syntax cases is written to files, and each case is
 * looked up three ways that must agree: ProfileRead by value, ProfileLoad with ProfileValue, and
 * ProfileRead with its error. Further tests cover the error codes for a missing file, a missing
 * folder, a folder at the name and an exclusive holder. Others show that loaded text is a
 * snapshot, that a shared holder does not block a read, that every call reads the file afresh, and
 * that large files and long lines are read whole.
 */
#include "profile/profile_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/error_numbers.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// `rule` names the case in failure messages; `value` is what every lookup form must give, the
// empty text when the section or key is not found.
struct ReadCase {
  const char* rule;
  std::string file;  // the profile file's bytes
  std::string section;
  std::string key;
  std::string value;
};

TEST(ProfileRead, SyntaxRules) {
  // The cases pin behaviour that is easy to break. The comment cut ignores quotes, so "\"a;b\""
  // leaves "\"a", whose single quote then stays. Values keep their blanks while keys and names are
  // trimmed. A tab is not trimmed as a blank. A byte-order mark keeps the header from starting
  // with "[". Only the first section of a name is scanned, so B in a second [Menu] is never seen.
  const ReadCase cases[] = {
      {"plain", "[Menu]\r\nTitol=Vendes\r\n", "Menu", "Titol", "Vendes"},
      {"empty file", "", "Menu", "Titol", ""},
      {"missing section", "[Altre]\r\nTitol=x\r\n", "Menu", "Titol", ""},
      {"missing key", "[Menu]\r\nNom=x\r\n", "Menu", "Titol", ""},
      {"empty value", "[Menu]\r\nTitol=\r\nTitol=x\r\n", "Menu", "Titol", ""},
      {"CR alone ends a line", "[Menu]\rTitol=a\rNom=b", "Menu", "Nom", "b"},
      {"last line without end", "[Menu]\r\nTitol=end", "Menu", "Titol", "end"},
      {"comment after value keeps blanks", "[Menu]\r\nTitol=v  ; note\r\n", "Menu", "Titol", "v  "},
      {"comment cut inside quotes", "[Menu]\r\nTitol=\"a;b\"\r\n", "Menu", "Titol", "\"a"},
      {"commented-out key", "[Menu]\r\n;Titol=x\r\nTitol=y\r\n", "Menu", "Titol", "y"},
      {"comment in header", "[Menu;x]\r\nTitol=v\r\n", "Menu", "Titol", "v"},
      {"names trimmed and case-folded", "[  mEnU  ]\r\n  tItOl  = v \r\n", "MENU", "titol", " v "},
      {"requested names trimmed", "[Menu]\r\nTitol=v\r\n", " Menu ", " Titol ", "v"},
      {"code-page letter folded",
       "[Fa\x87"
       "ana]\r\nCl\x82=v\r\n",
       "FA\x80"
       "ANA",
       "CL\x90", "v"},
      {"other high bytes not folded", "[\x85]\r\nk=v\r\n", "\xB7", "k", ""},
      {"blank inside a name counts", "[Me nu]\r\nTitol=v\r\n", "Menu", "Titol", ""},
      {"blank inside a key counts", "[Menu]\r\nTi tol=v\r\n", "Menu", "Titol", ""},
      {"header without ]", "[Menu \r\nTitol=v\r\n", "Menu", "Titol", "v"},
      {"text after ] ignored", "[Menu] [Altre]\r\nTitol=v\r\n", "Menu", "Titol", "v"},
      {"empty section name", "[   ]\r\nk=v\r\n", "", "k", "v"},
      {"first section wins", "[Menu]\r\nA=1\r\n[Menu]\r\nB=2\r\n", "Menu", "B", ""},
      {"first key wins", "[Menu]\r\nA=1\r\nA=2\r\n", "Menu", "A", "1"},
      {"first key wins over case", "[Menu]\r\na=1\r\nA=2\r\n", "Menu", "A", "1"},
      {"section ends at any header", "[Menu]\r\n[Altre]\r\nA=1\r\n", "Menu", "A", ""},
      {"section ends at a header of the same name", "[Menu]\r\nX=0\r\n[menu]\r\nA=1\r\n", "Menu",
       "A", ""},
      {"later section found", "[Altre]\r\nA=0\r\n[Menu]\r\nA=1\r\n", "Menu", "A", "1"},
      {"key above the first header", "A=1\r\n[Menu]\r\nB=2\r\n", "Menu", "A", ""},
      {"line without = passed over", "[Menu]\r\njunk\r\nA=1\r\n", "Menu", "A", "1"},
      {"indented header", "   [Menu]\r\nA=1\r\n", "Menu", "A", "1"},
      {"tab-indented key", "[Menu]\r\n\tA=1\r\n", "Menu", "A", ""},
      {"tab inside header brackets", "[\tMenu]\r\nA=1\r\n", "Menu", "A", ""},
      {"value holds =", "[Menu]\r\nA=b=c\r\n", "Menu", "A", "b=c"},
      {"LF-only file is one line", "[Menu]\nA=1\n", "Menu", "A", ""},
      {"LF inside a value", "[Menu]\r\nA=1\n2\r\n", "Menu", "A", "1\n2"},
      {"0x1A ends the text",
       "[Menu]\r\nA=1\r\n\x1A"
       "B=2\r\n",
       "Menu", "B", ""},
      {"0x1A mid-value",
       "[Menu]\r\nA=12\x1A"
       "34\r\n",
       "Menu", "A", "12"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Menu]\r\nA=1\r\n", "Menu", "A", ""},
      {"quotes removed", "[Menu]\r\nA=\"x y\"\r\n", "Menu", "A", "x y"},
      {"two quotes give empty", "[Menu]\r\nA=\"\"\r\n", "Menu", "A", ""},
      {"one quote kept", "[Menu]\r\nA=\"\r\n", "Menu", "A", "\""},
      {"quotes after a blank kept", "[Menu]\r\nA= \"x\"\r\n", "Menu", "A", " \"x\""},
      {"only one pair removed", "[Menu]\r\nA=\"\"x\"\"\r\n", "Menu", "A", "\"x\""},
      {"inner quote kept", "[Menu]\r\nA=\"a\"b\"\r\n", "Menu", "A", "a\"b"},
      {"opening quote only", "[Menu]\r\nA=\"x\r\n", "Menu", "A", "\"x"},
  };
  // One scratch folder, with a numbered file per case, so no case reads the bytes of another.
  std::string folder = MakeScratchFolder();
  int n = 0;
  for (const ReadCase& c : cases) {
    std::string path = folder + "p" + std::to_string(n++) + ".ini";
    WriteWholeFile(path, c.file);
    EXPECT_EQ(ProfileRead(path, c.section, c.key), c.value) << c.rule;
    // The file read once and looked up in memory follows the same rules.
    std::string text;
    // Every case file exists and is readable, so loading must succeed before the in-memory lookup
    // means anything.
    ASSERT_EQ(ProfileLoad(path, &text), kErrNone) << c.rule;
    EXPECT_EQ(ProfileValue(text, c.section, c.key), c.value) << c.rule;
    // Starting from "stale" shows that the error form overwrites `value` even when the answer is
    // empty.
    std::string value = "stale";
    EXPECT_EQ(ProfileRead(path, c.section, c.key, &value), kErrNone) << c.rule;
    EXPECT_EQ(value, c.value) << c.rule;
  }
}

// Why a profile file could not be read reaches the caller, with the system's code, by both forms;
// the value is the empty one, as ProfileRead gives it.
TEST(ProfileRead, TheErrorFormSaysWhyTheFileWasNotRead) {
  std::string folder = MakeScratchFolder();
  WriteWholeFile(folder + "Nuro.ini", "[Empresa]\r\nNIF=B12345678\r\n");
  // A folder named like a profile file, which the shared open refuses.
  ASSERT_TRUE(fs::create_directory(fs::path(folder + "Carpeta.ini")));
  struct Case {
    const char* what;
    std::string file;
    // `number` is the program's error number; the test also checks that the system code behind it
    // is non-zero.
    int16_t number;
  } const cases[] = {
      {"missing file", folder + "Sessio.ini", kErrFileNotFound},
      {"missing folder", folder + "NoFolder/Sessio.ini", kErrPathNotFound},
      {"a folder at the name", folder + "Carpeta.ini", kErrAccessDenied},
  };
  for (const Case& c : cases) {
    // Stale starting values show that both forms clear their output when the open fails.
    std::string value = "stale", text = "stale";
    Error read = ProfileRead(c.file, "Empresa", "NIF", &value);
    EXPECT_EQ(read.number, c.number) << c.what;
    EXPECT_NE(read.system, 0) << c.what;
    EXPECT_EQ(value, "") << c.what;
    Error loaded = ProfileLoad(c.file, &text);
    // The load gives the very same Error as the read, number and system code alike.
    EXPECT_EQ(loaded, read) << c.what;
    EXPECT_EQ(text, "") << c.what;
  }
  // Held by another program without sharing: 70.
  FileHandle held = kNoFile;
  // A read-write exclusive open makes the reader's shared open fail with kErrAccessDenied (70).
  ASSERT_EQ(FileOpen(folder + "Nuro.ini", FileAccess::kReadWrite, FileCreate::kOpenExisting,
                     FileShare::kExclusive, &held),
            kErrNone);
  std::string value = "stale";
  EXPECT_EQ(ProfileRead(folder + "Nuro.ini", "Empresa", "NIF", &value), kErrAccessDenied);
  EXPECT_EQ(value, "");
  FileClose(held);
  // Once the holder lets go, the same call succeeds and finds the key.
  EXPECT_EQ(ProfileRead(folder + "Nuro.ini", "Empresa", "NIF", &value), kErrNone);
  EXPECT_EQ(value, "B12345678");
}

// A loaded file is the file as it was read: a later change does not reach it, and every key of it
// is found without opening it again.
TEST(ProfileRead, ALoadedFileIsReadOnce) {
  std::string path = MakeScratchFolder() + "NuroTerm.ini";
  WriteWholeFile(path, "[Pantalla]\r\nSeleccio=2\r\nCol2=0114\r\n[Sistema]\r\nIdioma=es\r\n");
  std::string text;
  ASSERT_EQ(ProfileLoad(path, &text), kErrNone);
  // The file is emptied after loading; the lookups below still see the old bytes.
  WriteWholeFile(path, "");
  // A nested lookup: Seleccio gives "2", so the key becomes "Col2", whose value is "0114", all
  // from the loaded text.
  EXPECT_EQ(ProfileValue(text, "Pantalla", "Col" + ProfileValue(text, "Pantalla", "Seleccio")),
            "0114");
  EXPECT_EQ(ProfileValue(text, "Sistema", "Idioma"), "es");
}

TEST(ProfileRead, MissingFileOrFolderGivesEmptyAndCreatesNothing) {
  std::string folder = MakeScratchFolder();
  EXPECT_EQ(ProfileRead(folder + "Sessio.ini", "Menu", "Titol"), "");
  // Reading must not create the missing file.
  EXPECT_FALSE(FileExistsForTest(folder + "Sessio.ini"));
  EXPECT_EQ(ProfileRead(folder + "NoFolder/Sessio.ini", "Menu", "Titol"), "");
  // Nor the missing folder on the way.
  EXPECT_FALSE(FileExistsForTest(folder + "NoFolder"));
  // An empty path gives the empty value rather than failing in some other way.
  EXPECT_EQ(ProfileRead("", "Menu", "Titol"), "");
}

TEST(ProfileRead, FileHeldExclusivelyGivesEmpty) {
  std::string path = MakeScratchFolder() + "Nuro.ini";
  WriteWholeFile(path, "[Usuari]\r\nIdioma=CAT\r\n");
  FileHandle held = kNoFile;
  ASSERT_EQ(FileOpen(path, FileAccess::kReadWrite, FileCreate::kOpenExisting, FileShare::kExclusive,
                     &held),
            kErrNone);
  // The hold must be real, or the empty result below would prove nothing.
  ASSERT_NE(held, kNoFile);
  EXPECT_EQ(ProfileRead(path, "Usuari", "Idioma"), "");
  FileClose(held);
  EXPECT_EQ(ProfileRead(path, "Usuari", "Idioma"), "CAT");
}

TEST(ProfileRead, SharedHolderDoesNotStopTheRead) {
  std::string path = MakeScratchFolder() + "Nuro.ini";
  WriteWholeFile(path, "[Usuari]\r\nIdioma=CAT\r\n");
  FileHandle held = kNoFile;
  // A read-write open that shares does not stop the reader's shared open.
  ASSERT_EQ(
      FileOpen(path, FileAccess::kReadWrite, FileCreate::kOpenExisting, FileShare::kShared, &held),
      kErrNone);
  ASSERT_NE(held, kNoFile);
  EXPECT_EQ(ProfileRead(path, "Usuari", "Idioma"), "CAT");
  FileClose(held);
}

TEST(ProfileRead, EachCallReadsTheFileAfresh) {
  std::string path = MakeScratchFolder() + "Nuro.ini";
  WriteWholeFile(path, "[Usuari]\r\nIdioma=CAT\r\n");
  EXPECT_EQ(ProfileRead(path, "Usuari", "Idioma"), "CAT");
  // Rewriting between calls shows that no earlier content is cached.
  WriteWholeFile(path, "[Usuari]\r\nIdioma=es\r\n");
  EXPECT_EQ(ProfileRead(path, "Usuari", "Idioma"), "es");
}

TEST(ProfileRead, LargeFileAndLongLinesAreReadCompletely) {
  std::string text = "[Primer]\r\n";
  // A value of 200 KiB on one line, longer than a single read block.
  std::string long_value(200 * 1024, 'v');
  text += "Llarg=" + long_value + "\r\n";
  // Keys are added until the text passes 1.5 MiB, so the last section lies far from the start.
  for (int i = 0; text.size() < 1536 * 1024; ++i)
    text += "Clau" + std::to_string(i) + "=valor " + std::to_string(i) + "\r\n";
  // The last line has no line end and must still be read.
  text += "[Darrer]\r\nFinal=trobat";
  std::string path = MakeScratchFolder() + "Gran.ini";
  WriteWholeFile(path, text);
  EXPECT_EQ(ProfileRead(path, "Darrer", "Final"), "trobat");
  EXPECT_EQ(ProfileRead(path, "Primer", "Llarg"), long_value);
}

}  // namespace
