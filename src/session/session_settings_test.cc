/*
 * Tests the session loader, AddSeparator and SelectOutput. Each fixture test writes profile files
 * into scratch folders, sets environment variables, calls LoadSession, then checks fields of the
 * process-wide g_session. Because g_session outlives a call, a test that loads more than once
 * clears it between loads, unless the test checks a load over a filled record. Files must be
 * written before the call that is to see them, since each load reads every file once.
 */
#include "session/session_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dates/date_text.h"
#include "dates/packed_digits.h"
#include "platform/error_numbers.h"
#include "profile/profile_read.h"
#include "support/test_support.h"

namespace {

// The variables the loader consults in these tests. SetUp saves and unsets each one and TearDown
// restores it, so a variable the loader reads that is left off this list would let the host's
// environment leak into the results.
const char* const kVariables[] = {"JOBROOT",         "JOBEXE",      "JOBTMP", "TERM",
                                  "HTTP_USER_AGENT", "HTTP_ACCEPT", "WINDIR", "SYSTEMROOT"};

// Every test starts from an empty record, none of the session's variables set, and its own scratch
// folder as the current directory; all of it is put back afterwards.
class LoadSessionTest : public testing::Test {
 protected:
  // Values are saved before they are unset and the directory before it changes, so TearDown can
  // restore both exactly.
  void SetUp() override {
    g_session = SessionSettings{};
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      if (value) saved_.push_back({name, std::string(value)});
      UnsetEnvironment(name);
    }
    saved_directory_ = std::filesystem::current_path();
    here_ = MakeScratchFolder();
    std::filesystem::current_path(here_);
  }
  // The directory is restored first. Every listed variable is then unset before the saved ones are
  // set again, so a variable a test set that was absent before the test ends up absent once more.
  void TearDown() override {
    std::filesystem::current_path(saved_directory_);
    for (const char* name : kVariables) UnsetEnvironment(name);
    for (const auto& [name, value] : saved_) SetEnvironment(name, value);
    g_session = SessionSettings{};
  }

  std::string here_;  // the current directory during the test, with its separator

 private:
  // Only the variables that were set at SetUp, with their values.
  std::vector<std::pair<std::string, std::string>> saved_;
  std::filesystem::path saved_directory_;
};

// A folder name without its closing separator.
std::string Bare(const std::string& folder) { return folder.substr(0, folder.size() - 1); }

// Only a final ":" or "\" counts as a separator: "/tmp/" still gets "\" and "C:" gets none. The
// empty text stays empty, while a single blank is non-empty and gets one.
TEST(AddSeparator, Rule) {
  const struct {
    std::string folder, result;
  } cases[] = {
      {"C:\\TMP", "C:\\TMP\\"},
      {"C:\\TMP\\", "C:\\TMP\\"},
      {"C:", "C:"},
      {"", ""},
      {"/tmp/", "/tmp/\\"},
      {"a", "a\\"},
      {"\\", "\\"},
      {" ", " \\"},
  };
  // The input is streamed so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(AddSeparator(c.folder), c.result) << c.folder;
}

// JOBROOT and JOBEXE are taken as given, JOBTMP gains its separator, and TermDir comes from the
// Dir key of the Sessio.ini found in the JOBTMP folder.
TEST_F(LoadSessionTest, LocationsFromTheEnvironment) {
  std::string tmp = MakeScratchFolder();
  SetEnvironment("JOBROOT", "C:\\DADES");
  SetEnvironment("JOBEXE", "C:\\PROG");
  SetEnvironment("JOBTMP", Bare(tmp));
  WriteWholeFile(tmp + "Sessio.ini", "[Terminal]\r\nDir=D:\\TERM01\r\n");
  LoadSession();
  EXPECT_EQ(g_session.JobRoot, "C:\\DADES");  // no separator added
  EXPECT_EQ(g_session.JobExe, "C:\\PROG");
  EXPECT_EQ(g_session.JobTmp, Bare(tmp) + "\\");
  EXPECT_EQ(g_session.TermDir, "D:\\TERM01\\");
}

TEST_F(LoadSessionTest, TemporaryFolderFallsBackToDirThenTerm) {
  std::string terminal = MakeScratchFolder();
  WriteWholeFile(terminal + "NuroTerm.ini", "[Sistema]\r\nIdioma=GAL\r\n");

  // Dir of Sessio.ini (read from the current directory, JOBTMP being unset).
  WriteWholeFile(here_ + "Sessio.ini", "[Terminal]\r\nDir=" + Bare(terminal) + "\r\n");
  // TERM is set here only to show it loses to a non-empty Dir.
  SetEnvironment("TERM", "ignored");
  LoadSession();
  EXPECT_EQ(g_session.TermDir, Bare(terminal) + "\\");
  EXPECT_EQ(g_session.JobTmp, g_session.TermDir);
  EXPECT_EQ(g_session.Idioma, "GAL");  // NuroTerm.ini came from the terminal folder

  // Dir empty: TERM.
  g_session = SessionSettings{};
  WriteWholeFile(here_ + "Sessio.ini", "[Terminal]\r\nDir=\r\n");
  // With Dir empty, TERM supplies the terminal folder, which gains a separator.
  SetEnvironment("TERM", Bare(terminal));
  LoadSession();
  EXPECT_EQ(g_session.TermDir, Bare(terminal) + "\\");
  EXPECT_EQ(g_session.JobTmp, g_session.TermDir);
  EXPECT_EQ(g_session.Idioma, "GAL");

  // JOBTMP set: the terminal folder does not replace it.
  g_session = SessionSettings{};
  std::string tmp = MakeScratchFolder();
  // The new JOBTMP folder holds neither file, so Dir is absent and TERM (still set) gives TermDir.
  // NuroTerm.ini is looked for in JobTmp and is not found, which leaves Idioma as three blanks.
  SetEnvironment("JOBTMP", Bare(tmp));
  LoadSession();
  EXPECT_EQ(g_session.JobTmp, Bare(tmp) + "\\");
  EXPECT_EQ(g_session.TermDir, Bare(terminal) + "\\");
  EXPECT_EQ(g_session.Idioma, "   ");
}

// With JOBTMP, TERM and Dir all absent, JobTmp and TermDir are empty, so both files are found by
// bare name in the current directory. No HTTP or Windows variable is set, which gives "DOS".
TEST_F(LoadSessionTest, NothingSetReadsTheCurrentDirectory) {
  WriteWholeFile(here_ + "Sessio.ini", "[Menu]\r\nTitol=Local\r\n");
  WriteWholeFile(here_ + "NuroTerm.ini", "[Sistema]\r\nIdioma=OCC\r\n");
  LoadSession();
  EXPECT_EQ(g_session.TermDir, "");
  EXPECT_EQ(g_session.JobTmp, "");
  EXPECT_EQ(g_session.Titol, " Local ");
  EXPECT_EQ(g_session.Idioma, "OCC");
  EXPECT_EQ(g_session.RunEnv, "DOS");
}

// Titol always gains one blank at each end, and surrounding quotes are stripped. JobTipOper rounds
// to the nearest whole number, halves to the even one (2.5 gives 2, 3.5 gives 4). It reads "&H" as
// hexadecimal, gives 0 for non-numeric text and clamps to the int16_t range.
TEST_F(LoadSessionTest, MenuData) {
  const struct {
    std::string sessio;  // the Menu section's lines
    std::string titol;
    int16_t job_tip_oper;
  } cases[] = {
      {"", "  ", 0},
      {"Titol=Vendes\r\n", " Vendes ", 0},
      {"Titol=\"Compres\"\r\n", " Compres ", 0},
      {"Titol= x \r\n", "  x  ", 0},
      {"JobTipOper=3\r\n", "  ", 3},
      {"JobTipOper=2.5\r\n", "  ", 2},
      {"JobTipOper=3.5\r\n", "  ", 4},
      {"JobTipOper=abc\r\n", "  ", 0},
      {"JobTipOper=-7\r\n", "  ", -7},
      {"JobTipOper=&H10\r\n", "  ", 16},
      {"JobTipOper=99999\r\n", "  ", 32767},
      {"JobTipOper=-99999\r\n", "  ", -32768},
  };
  // here_ already ends in its separator, so no separator is added.
  SetEnvironment("JOBTMP", here_);
  for (const auto& c : cases) {
    g_session = SessionSettings{};
    WriteWholeFile(here_ + "Sessio.ini", "[Menu]\r\n" + c.sessio);
    LoadSession();
    EXPECT_EQ(g_session.Titol, c.titol) << c.sessio;
    EXPECT_EQ(g_session.JobTipOper, c.job_tip_oper) << c.sessio;
  }

  g_session = SessionSettings{};
  // Inner blanks are kept at either end (NomMenu, Operador), quotes are stripped from Menu, and
  // ChnMenu is cut at the ";".
  WriteWholeFile(
      here_ + "Sessio.ini",
      "[Menu]\r\nNomMenu= Principal\r\nMenu=\"M1\"\r\nChnMenu=C;x\r\nOperador=JORDI \r\n");
  LoadSession();
  EXPECT_EQ(g_session.NomMenu, " Principal");
  EXPECT_EQ(g_session.Menu, "M1");
  EXPECT_EQ(g_session.ChnMenu, "C");
  EXPECT_EQ(g_session.Operador, "JORDI ");
}

// Seleccio (rounded and clamped like JobTipOper) picks the key Col<n>, and each two characters of
// its value give one number. "15000" reads as 15, 00, 0, and " 1x2 3  " as 1, 0, 3, 0, since a
// pair that is not a number gives 0. A missing chosen key gives the default table, even when Col0
// exists, while a present but short one leaves the rest zero.
TEST_F(LoadSessionTest, ColourSelectionAndParsing) {
  using Colours =
      std::vector<int16_t>;  // pair 0 element 0, pair 0 element 1, pair 1 element 0, ...
  // Five pairs flattened: element 0 and element 1 of pair 0, then of pair 1, and so on.
  const Colours kDefault = {15, 0, 7, 0, 0, 7, 0, 7, 0, 7};
  const struct {
    const char* name;
    std::optional<std::string> nuroterm;  // the Pantalla section's lines; no file when absent
    Colours colours;
  } cases[] = {
      {"no file", std::nullopt, kDefault},
      {"no Seleccio, no Col0", "", kDefault},
      {"no Seleccio, Col0", "Col0=01020304050607080910\r\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"Seleccio 2, Col2 short", "Seleccio=2\r\nCol2=0114\r\n", {1, 14, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Seleccio 2 without Col2: default, not Col0", "Seleccio=2\r\nCol0=0101010101\r\n", kDefault},
      {"Seleccio rounded", "Seleccio=2.5\r\nCol2=0709\r\n", {7, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative Seleccio", "Seleccio=-1\r\nCol-1=1500\r\n", {15, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Seleccio clamped", "Seleccio=99999\r\nCol32767=0203\r\n", {2, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"odd length", "Col0=15000\r\n", {15, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"blanks and letters", "Col0= 1x2 3  \r\n", {1, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"quoted", "Col0=\"0701\"\r\n", {7, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  SetEnvironment("JOBTMP", here_);
  for (const auto& c : cases) {
    g_session = SessionSettings{};
    if (c.nuroterm)
      WriteWholeFile(here_ + "NuroTerm.ini", "[Pantalla]\r\n" + *c.nuroterm);
    else
      std::filesystem::remove(here_ + "NuroTerm.ini");
    LoadSession();
    // The table counts as present after every load, even with no NuroTerm.ini.
    ASSERT_TRUE(g_session.HasScreenColors);
    Colours got;
    for (auto& pair : g_session.ScreenColors) got.insert(got.end(), {pair[0], pair[1]});
    EXPECT_EQ(got, c.colours) << c.name;
  }
}

// Idioma is cut or blank-padded to exactly three bytes. A NuroTerm.ini value that is empty or all
// blanks falls back to Idioma in the [Usuari] section of Nuro.ini in JOBROOT. " e" is not all
// blanks, so it is kept as " e ".
TEST_F(LoadSessionTest, LanguageCutPaddedAndItsFallback) {
  const struct {
    const char* nuroterm;  // Idioma of NuroTerm.ini, or null for no key
    const char* nuro;      // Idioma of Nuro.ini, or null for no file
    const char* idioma;
  } cases[] = {
      {"es", nullptr, "es "},    {"CATALA", nullptr, "CAT"},
      {"CAT", "GAL", "CAT"},     {"", "gal", "gal"},
      {"   ", "Occitan", "Occ"}, {nullptr, "es", "es "},
      {nullptr, nullptr, "   "}, {"", "", "   "},
      {" e", "GAL", " e "},
  };
  std::string root = MakeScratchFolder();
  SetEnvironment("JOBTMP", here_);
  SetEnvironment("JOBROOT", root);
  for (const auto& c : cases) {
    g_session = SessionSettings{};
    WriteWholeFile(here_ + "NuroTerm.ini",
                   c.nuroterm ? std::string("[Sistema]\r\nIdioma=") + c.nuroterm + "\r\n" : "");
    if (c.nuro)
      WriteWholeFile(root + "Nuro.ini", std::string("[Usuari]\r\nIdioma=") + c.nuro + "\r\n");
    else
      std::filesystem::remove(root + "Nuro.ini");
    LoadSession();
    EXPECT_EQ(g_session.Idioma, c.idioma)
        << (c.nuroterm ? c.nuroterm : "(none)") << " / " << (c.nuro ? c.nuro : "(none)");
    // The date module's language follows the loaded one.
    EXPECT_EQ(DateLanguage(), c.idioma);  // the month names follow the session's language
  }
}

// The data root's Nuro.ini is named by plain concatenation, so JOBROOT "…DADES" with no separator
// names "…DADESNuro.ini", and the file inside DADES is never seen.
TEST_F(LoadSessionTest, DataRootWithoutSeparatorRunsIntoTheFileName) {
  std::string parent = MakeScratchFolder();
  std::filesystem::create_directory(parent + "DADES");
  WriteWholeFile(parent + "DADES/Nuro.ini", "[Usuari]\r\nIdioma=ESP\r\n");
  SetEnvironment("JOBROOT", parent + "DADES");
  LoadSession();
  EXPECT_EQ(g_session.JobRoot, parent + "DADES");
  EXPECT_EQ(g_session.Idioma, "   ");

  g_session = SessionSettings{};
  WriteWholeFile(parent + "DADESNuro.ini", "[Usuari]\r\nIdioma=GAL\r\n");
  LoadSession();
  EXPECT_EQ(g_session.Idioma, "GAL");
}

// The caller that asks for the session's files gets each as read, and why one could not be read;
// the data root's Nuro.ini is read for it even when the language does not fall back to it.
TEST_F(LoadSessionTest, TheFilesAsReadAndWhyNot) {
  std::string root = MakeScratchFolder();
  SetEnvironment("JOBTMP", here_);
  SetEnvironment("JOBROOT", root);
  WriteWholeFile(here_ + "NuroTerm.ini", "[Sistema]\r\nIdioma=es\r\n");
  // This Nuro.ini has no Idioma, and the language does not fall back, yet it is read because a
  // record was passed.
  WriteWholeFile(root + "Nuro.ini", "[Empresa]\r\nNIF=B12345678\r\n");
  SessionFiles files;
  LoadSession(&files);
  EXPECT_EQ(files.session.path, g_session.JobTmp + "Sessio.ini");
  EXPECT_EQ(files.session.error, kErrFileNotFound);
  EXPECT_EQ(files.terminal.error, kErrNone);
  EXPECT_EQ(g_session.Idioma, "es ");
  EXPECT_EQ(files.data_root.path, root + "Nuro.ini");
  EXPECT_EQ(files.data_root.error, kErrNone);
  EXPECT_EQ(ProfileValue(files.data_root.text, "Empresa", "NIF"), "B12345678");

  // A folder where a session file should be: not read, and the reason kept with the system's code.
  std::filesystem::remove(here_ + "NuroTerm.ini");
  // A folder in place of NuroTerm.ini makes the read fail with a non-zero system code, rather than
  // reporting not found. The language then falls back to a Nuro.ini without Idioma, leaving three
  // blanks.
  std::filesystem::create_directory(here_ + "NuroTerm.ini");
  g_session = SessionSettings{};
  LoadSession(&files);
  EXPECT_TRUE(files.terminal.error);
  EXPECT_NE(files.terminal.error.system, 0);
  EXPECT_EQ(files.session.error, kErrFileNotFound);
  EXPECT_EQ(g_session.Idioma, "   ");

  // Without the record, Nuro.ini is read only for the language's fallback, as before.
  g_session = SessionSettings{};
  LoadSession();
  EXPECT_EQ(g_session.Idioma, "   ");
}

// Data is stored packed, as PackDigits gives it, and Sortida keeps its leading blank. Absent keys
// leave both empty.
TEST_F(LoadSessionTest, SystemSettings) {
  SetEnvironment("JOBTMP", here_);
  WriteWholeFile(here_ + "NuroTerm.ini", "[Sistema]\r\nData=20240105\r\nSortida= LPT1\r\n");
  LoadSession();
  EXPECT_EQ(g_session.Data, PackDigits("20240105"));
  EXPECT_EQ(g_session.Sortida, " LPT1");

  g_session = SessionSettings{};
  WriteWholeFile(here_ + "NuroTerm.ini", "[Sistema]\r\n");
  LoadSession();
  EXPECT_EQ(g_session.Data, "");
  EXPECT_EQ(g_session.Sortida, "");
}

// Any HTTP variable gives "CGI" whatever else is set. Otherwise WINDIR or SYSTEMROOT gives "WIN",
// and nothing gives "DOS".
TEST_F(LoadSessionTest, RunEnvironment) {
  const struct {
    std::vector<const char*> set;
    const char* run_env;
  } cases[] = {
      {{}, "DOS"},
      {{"HTTP_USER_AGENT", "WINDIR"}, "CGI"},
      {{"HTTP_ACCEPT"}, "CGI"},
      {{"HTTP_ACCEPT", "SYSTEMROOT"}, "CGI"},
      {{"WINDIR"}, "WIN"},
      {{"SYSTEMROOT"}, "WIN"},
  };
  for (const auto& c : cases) {
    g_session = SessionSettings{};
    // The fixture clears the variables only once, so each case clears them again before setting
    // its own.
    for (const char* name : kVariables) UnsetEnvironment(name);
    for (const char* name : c.set) SetEnvironment(name, "x");
    LoadSession();
    EXPECT_EQ(g_session.RunEnv, c.run_env) << (c.set.empty() ? "none" : c.set[0]);
  }
  // A variable set to the empty text counts as unset (where the system keeps empty variables).
  g_session = SessionSettings{};
  for (const char* name : kVariables) UnsetEnvironment(name);
  SetEnvironment("HTTP_USER_AGENT", "");
  SetEnvironment("SYSTEMROOT", "C:\\Windows");
  LoadSession();
  EXPECT_EQ(g_session.RunEnv, "WIN");
}

// A load ends by choosing the devices as "a,E" would, leaving the alternate device untouched.
TEST_F(LoadSessionTest, DevicesAfterLoading) {
  g_session.AltDevice = "Z";  // left as it was: "a,E" only sets the default and current devices
  LoadSession();
  EXPECT_EQ(g_session.DefaultDevice, "E");
  EXPECT_EQ(g_session.CurrentDevice, "E");
  EXPECT_EQ(g_session.AltDevice, "Z");
}

// With a comma, a spec starting with "A" in either case sets the default and current device to the
// upper-cased first non-blank character after the comma, or "E" when there is none. Any other
// start sets only the alternate device that way. Without a comma, "P" or "p" makes the alternate
// device current when one is set, and anything else makes the default current.
TEST(SelectOutput, Sequences) {
  struct Step {
    const char* spec;
    const char* default_device;
    const char* alt_device;
    const char* current_device;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{"a,E", "E", "", "E"}},
      {{"A, i ", "I", "", "I"}},
      {{"A,", "E", "", "E"}},
      {{"a,   ", "E", "", "E"}},
      {{"a,xyz", "X", "", "X"}},
      {{",E", "", "E", ""}},  // the comma at the start: a first character other than "A"
      {{"a,E", "E", "", "E"}, {"P,S", "E", "S", "E"}, {"P", "E", "S", "S"}},
      {{"a,E", "E", "", "E"}, {"P", "E", "", "E"}},
      {{"a,E", "E", "", "E"}, {"P,", "E", "E", "E"}, {"a,L", "L", "E", "L"}, {"p", "L", "E", "E"}},
      {{"a,E", "E", "", "E"}, {"P,S", "E", "S", "E"}, {"p", "E", "S", "S"}, {"X", "E", "S", "E"}},
      {{"a,E", "E", "", "E"}, {"P,S", "E", "S", "E"}, {"P", "E", "S", "S"}, {"", "E", "S", "E"}},
      {{"a,E", "E", "", "E"}, {"Q,r", "E", "R", "E"}, {"a,T", "T", "R", "T"}},
      {{"a,\x87", "\x80", "", "\x80"}},  // upper-cased by the suite's rule
  };
  for (const auto& sequence : sequences) {
    // Each sequence starts from a cleared record. The final clear at the end of the test keeps the
    // devices from leaking into other tests, since this test has no fixture.
    g_session = SessionSettings{};
    std::string trail;
    for (const Step& step : sequence) {
      SelectOutput(step.spec);
      trail += std::string("[") + step.spec + "]";
      EXPECT_EQ(g_session.DefaultDevice, step.default_device) << trail;
      EXPECT_EQ(g_session.AltDevice, step.alt_device) << trail;
      EXPECT_EQ(g_session.CurrentDevice, step.current_device) << trail;
    }
  }
  g_session = SessionSettings{};
}

// A second load, with no clear in between, reads NuroTerm.ini again and overwrites the first
// table's values.
TEST_F(LoadSessionTest, SecondCallKeepsTheColourTableAndRereads) {
  SetEnvironment("JOBTMP", here_);
  WriteWholeFile(here_ + "NuroTerm.ini", "[Pantalla]\r\nCol0=0102\r\n");
  LoadSession();
  EXPECT_EQ(g_session.ScreenColors[0][1], 2);
  WriteWholeFile(here_ + "NuroTerm.ini", "[Pantalla]\r\nCol0=0304\r\n");
  LoadSession();
  EXPECT_EQ(g_session.ScreenColors[0][0], 3);
  EXPECT_EQ(g_session.ScreenColors[0][1], 4);
}

}  // namespace
