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

constexpr char kDefaultColors[] = "15000700000700070007";

int16_t NumericSetting(const std::string& file, const char* section, const char* key) {
  return RoundToInt16(TextValue(ProfileRead(file, section, key)));
}

bool AllBlanks(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

std::string AddSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == ':' || folder.back() == '\\') return folder;
  return folder + "\\";
}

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

void LoadSession() {
  SessionSettings& s = g_session;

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
  s.JobTmp = AddSeparator(EnvironmentValue("JOBTMP"));

  // 4. Menu data.
  std::string session_file = s.JobTmp + "Sessio.ini";
  s.Titol = " " + ProfileRead(session_file, "Menu", "Titol") + " ";
  s.NomMenu = ProfileRead(session_file, "Menu", "NomMenu");
  s.Menu = ProfileRead(session_file, "Menu", "Menu");
  s.ChnMenu = ProfileRead(session_file, "Menu", "ChnMenu");
  s.Operador = ProfileRead(session_file, "Menu", "Operador");
  s.JobTipOper = NumericSetting(session_file, "Menu", "JobTipOper");

  // 5. Terminal folder.
  s.TermDir = ProfileRead(session_file, "Terminal", "Dir");
  if (s.TermDir.empty()) s.TermDir = EnvironmentValue("TERM");
  s.TermDir = AddSeparator(s.TermDir);

  // 6. Temporary folder fallback.
  if (s.JobTmp.empty()) s.JobTmp = s.TermDir;

  // 7. Output device.
  SelectOutput("a,E");

  // 8. Colour selection.
  std::string terminal_file = s.JobTmp + "NuroTerm.ini";
  int16_t selection = NumericSetting(terminal_file, "Pantalla", "Seleccio");
  std::string colors = ProfileRead(terminal_file, "Pantalla", "Col" + std::to_string(selection));
  if (colors.empty()) colors = kDefaultColors;

  // 9. Colour parsing: five groups of two 2-digit numbers.
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 2; ++j) {
      size_t at = 4 * i + 2 * j;
      std::string_view digits = at < colors.size() ? std::string_view(colors).substr(at, 2) : "";
      s.ScreenColors[i][j] = RoundToInt16(TextValue(digits));
    }

  // 10. System settings.
  s.Data = PackDigits(ProfileRead(terminal_file, "Sistema", "Data"));
  s.Sortida = ProfileRead(terminal_file, "Sistema", "Sortida");
  s.Idioma = FixedText(ProfileRead(terminal_file, "Sistema", "Idioma"), 3);

  // 11. Language fallback.
  if (AllBlanks(s.Idioma))
    s.Idioma = FixedText(ProfileRead(s.JobRoot + "Nuro.ini", "Usuari", "Idioma"), 3);
  SetDateLanguage(s.Idioma);

  // 12. Run environment: the first non-empty variable decides.
  if (!EnvironmentValue("HTTP_USER_AGENT").empty() || !EnvironmentValue("HTTP_ACCEPT").empty())
    s.RunEnv = "CGI";
  else if (!EnvironmentValue("WINDIR").empty() || !EnvironmentValue("SYSTEMROOT").empty())
    s.RunEnv = "WIN";
  else
    s.RunEnv = "DOS";
}
