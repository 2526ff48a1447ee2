// The session settings: one process-wide record, filled once by LoadSession.
#pragma once

#include <cstdint>
#include <string>

struct SessionSettings {
  std::string JobRoot;  // JOBROOT, unchanged
  std::string JobExe;   // JOBEXE, unchanged
  std::string JobTmp;   // JOBTMP with a separator, else TermDir
  std::string Titol;
  std::string NomMenu;
  std::string Menu;
  std::string ChnMenu;
  std::string Operador;
  int16_t JobTipOper = 0;
  std::string TermDir;
  bool HasScreenColors = false;  // the colour table exists once LoadSession has run
  int16_t ScreenColors[5][2] = {};
  std::string Data;  // packed digits
  std::string Sortida;
  std::string Idioma;  // fixed text of 3 bytes
  std::string RunEnv;  // "CGI", "WIN" or "DOS"
  std::string DefaultDevice;
  std::string AltDevice;
  std::string CurrentDevice;
};

inline SessionSettings g_session;

// Fills g_session from the environment and the session's profile files.
void LoadSession();

// A folder text that is non-empty and ends in neither ":" nor "\" gets "\" appended.
std::string AddSeparator(const std::string& folder);

// Chooses the output devices by a spec such as "a,E" (see LoadSession).
void SelectOutput(const std::string& spec);
