// The session settings: one process-wide record, filled once by LoadSession.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_error.h"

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

// A profile file of the session as LoadSession read it, once: its bytes, and why it could not be
// read (kErrNone when it was; 53 or 76 for a missing one).
struct SessionFile {
  std::string path;   // as the job names it
  bool read = false;  // looked for at all
  std::string text;
  Error error;
};

// The session's files, for a caller that reports on them or takes more keys from them: Sessio.ini
// and NuroTerm.ini of the temporary folder, and the data root's Nuro.ini.
struct SessionFiles {
  SessionFile session, terminal, data_root;
};

// Fills g_session from the environment and the session's profile files, each file read once. With
// `files`, the files as read are kept there, Nuro.ini read whether or not the language falls back
// to it; without, Nuro.ini is read only for the fallback.
void LoadSession(SessionFiles* files = nullptr);

// A folder text that is non-empty and ends in neither ":" nor "\" gets "\" appended.
std::string AddSeparator(const std::string& folder);

// The temporary folder that LoadSession would take here and now: JOBTMP with a separator, else the
// terminal folder of the Sessio.ini it names (the current directory's when JOBTMP is empty), else
// TERM. The packer loads its session in the data root; the job, in the folder it was started in.
std::string SessionTemporaryFolder();

// Chooses the output devices by a spec such as "a,E" (see LoadSession).
void SelectOutput(const std::string& spec);
