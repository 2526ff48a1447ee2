/*
 * Fills the global session settings from environment variables and three profile files, and picks
 * the output device and screen colours. LoadSession reads Sessio.ini from the JOBTMP folder, then
 * NuroTerm.ini from that folder or from the terminal folder when JOBTMP is unset, and Nuro.ini
 * from JOBROOT when needed. Each file is loaded once and its keys are taken from the loaded text.
 * The order of these steps matters, because later steps use folders and values set by earlier
 * ones.
 */
#include "session/session_settings.h"

#include "common/fixed_text.h"
#include "common/fold_upper.h"
#include "common/text_value.h"
#include "dates/date_text.h"
#include "dates/packed_digits.h"
#include "platform/code_page.h"
#include "platform/environment.h"
#include "profile/profile_read.h"

namespace {

// Used when the selected Col entry is missing or empty; its 20 digits fill all ten colour slots in
// step 9.
constexpr char kDefaultColors[] = "15000700000700070007";

// Keeps the path, a read flag and ProfileLoad's error next to the text, so a caller passing
// SessionFiles can see what each file gave.
void Load(SessionFile* file, const std::string& path) {
  file->path = path;
  file->read = true;
  file->error = ProfileLoad(path, &file->text);
}

std::string Value(const SessionFile& file, const char* section, const std::string& key) {
  return ProfileValue(file.text, section, key);
}

int16_t NumericSetting(const SessionFile& file, const char* section, const char* key) {
  return RoundToInt16(TextValue(Value(file, section, key)));
}

// Also true for an empty string, since find_first_not_of then returns npos.
bool AllBlanks(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

// JOBTMP comes first. Otherwise the terminal folder is taken from Sessio.ini in the current
// folder, or from TERM, as LoadSession does.
std::string SessionTemporaryFolder() {
  std::string folder = AddSeparator(EnvironmentValue("JOBTMP"));
  if (!folder.empty()) return folder;
  std::string terminal = ProfileRead("Sessio.ini", "Terminal", "Dir");
  if (terminal.empty()) terminal = EnvironmentValue("TERM");
  return AddSeparator(terminal);
}

// "C:" and "C:\X\" stay as they are, and "C:\X" becomes "C:\X\". An empty folder stays empty, so
// callers can still test it for being unset.
std::string AddSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == ':' || folder.back() == '\\') return folder;
  return folder + "\\";
}

// "A,x" sets both the default and current device to x, upper-cased, or to E when x is blank. Any
// other letter before a comma sets the alternate device, falling back to the default. Without a
// comma, "P" selects the alternate device if set, and anything else selects the default.
void SelectOutput(const std::string& spec) {
  SessionSettings& s = g_session;
  size_t comma = spec.find(',');
  char first = spec.empty() ? '\0' : FoldUpperByte(spec[0]);
  if (comma != std::string::npos) {
    std::string_view after = TrimBlanks(std::string_view(spec).substr(comma + 1));
    std::string letter = after.empty() ? std::string() : std::string(1, FoldUpperByte(after[0]));
    if (first == 'A') {
      s.DefaultDevice = letter.empty() ? "E" : letter;
      s.CurrentDevice = s.DefaultDevice;
    } else {
      s.AltDevice = letter.empty() ? s.DefaultDevice : letter;
    }
  } else if (first == 'P') {
    s.CurrentDevice = s.AltDevice.empty() ? s.DefaultDevice : s.AltDevice;
  } else {
    s.CurrentDevice = s.DefaultDevice;
  }
}

void LoadSession(SessionFiles* files) {
  SessionSettings& s = g_session;
  SessionFiles own;
  // With no caller storage, a local SessionFiles receives the loaded texts and is dropped on
  // return.
  SessionFiles& f = files ? *files : own;
  f = SessionFiles{};

  // 1. The colour table is made once; a later call reuses it.
  if (!s.HasScreenColors) {
    for (auto& pair : s.ScreenColors) pair[0] = pair[1] = 0;
    s.HasScreenColors = true;
  }

  // 2. From here on every text crosses to the system in the OEM code page.
  SetConversionCodePage(CodePage::kOem);

  // 3. Locations.
  s.JobRoot = EnvironmentValue("JOBROOT");
  s.JobExe = EnvironmentValue("JOBEXE");
  // May still be empty here, so Sessio.ini is then looked for in the current folder; the fallback
  // to TermDir only comes in step 6.
  s.JobTmp = AddSeparator(EnvironmentValue("JOBTMP"));

  // 4. Menu data. Each file is read once and its keys taken from what was read, by the reader's
  // rules: a missing file is looked for once, not once per key.
  Load(&f.session, s.JobTmp + "Sessio.ini");
  // One blank is padded on each side, so an empty title becomes two blanks.
  s.Titol = " " + Value(f.session, "Menu", "Titol") + " ";
  s.NomMenu = Value(f.session, "Menu", "NomMenu");
  s.Menu = Value(f.session, "Menu", "Menu");
  s.ChnMenu = Value(f.session, "Menu", "ChnMenu");
  s.Operador = Value(f.session, "Menu", "Operador");
  s.JobTipOper = NumericSetting(f.session, "Menu", "JobTipOper");

  // 5. Terminal folder.
  s.TermDir = Value(f.session, "Terminal", "Dir");
  if (s.TermDir.empty()) s.TermDir = EnvironmentValue("TERM");
  s.TermDir = AddSeparator(s.TermDir);

  // 6. Temporary folder fallback.
  if (s.JobTmp.empty()) s.JobTmp = s.TermDir;

  // 7. Output device.
  SelectOutput("a,E");

  // 8. Colour selection.
  Load(&f.terminal, s.JobTmp + "NuroTerm.ini");
  int16_t selection = NumericSetting(f.terminal, "Pantalla", "Seleccio");
  // For example, a Seleccio of 3 reads the key Col3.
  std::string colors = Value(f.terminal, "Pantalla", "Col" + std::to_string(selection));
  if (colors.empty()) colors = kDefaultColors;

  // 9. Colour parsing: five groups of two 2-digit numbers.
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 2; ++j) {
      size_t at = 4 * i + 2 * j;
      // Past the end of the text the digits are empty, and the last pair may hold a single digit.
      // So "1500" fills only the first group.
      std::string_view digits = at < colors.size() ? std::string_view(colors).substr(at, 2) : "";
      s.ScreenColors[i][j] = RoundToInt16(TextValue(digits));
    }

  // 10. System settings.
  s.Data = PackDigits(Value(f.terminal, "Sistema", "Data"));
  s.Sortida = Value(f.terminal, "Sistema", "Sortida");
  s.Idioma = FixedText(Value(f.terminal, "Sistema", "Idioma"), 3);

  // 11. Language fallback.
  bool fall_back = AllBlanks(s.Idioma);
  // When the caller passed files, Nuro.ini is loaded even if the language is set, so that
  // f.data_root is always filled.
  if (fall_back || files) Load(&f.data_root, s.JobRoot + "Nuro.ini");
  if (fall_back) s.Idioma = FixedText(Value(f.data_root, "Usuari", "Idioma"), 3);
  SetDateLanguage(s.Idioma);

  // 12. Run environment: the first non-empty variable decides.
  if (!EnvironmentValue("HTTP_USER_AGENT").empty() || !EnvironmentValue("HTTP_ACCEPT").empty())
    s.RunEnv = "CGI";
  else if (!EnvironmentValue("WINDIR").empty() || !EnvironmentValue("SYSTEMROOT").empty())
    s.RunEnv = "WIN";
  else
    s.RunEnv = "DOS";
}
