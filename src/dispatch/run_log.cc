/*
 * Writes the run's record to as many as three places: the file named by JOBFACT_LOG, the system
 * journal when standard error goes to it, and the event log when JOBFACT_EVENT_LOG is "1".
 * RunLogStart decides which are on and makes the run's id, and every other RunLog call returns at
 * once when none is on. Each call builds its lines in the suite's language and passes them to
 * Line. Line sends each line to the journal at once, keeps it in `pending` for RunLogFlush to
 * append to the file, and collects error lines in `failures`, which RunLogOutcome sends as one
 * event. Text from the job goes through Shown or LogSafe, so bytes that are not well-formed UTF-8,
 * or that are control characters, show as <XX>.
 */
#include "dispatch/run_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/control_character.h"
#include "platform/environment.h"
#include "platform/error_numbers.h"
#include "platform/event_log.h"
#include "platform/journal.h"
#include "platform/process.h"
#include "platform/random_bytes.h"
#include "platform/start_folder.h"
#include "platform/system_error.h"
#include "platform/utf8_text.h"

// The version comes from the build (CMakeLists.txt), the one place it is set: a build without it
// is a mistake to stop at, not to hide behind a made-up number.
#ifndef JOBFACT_VERSION
#error "JOBFACT_VERSION is set by the build"
#endif

namespace {

// Read as a full path by FullPathFromVariable; an empty result leaves the file off.
constexpr char kLogVariable[] = "JOBFACT_LOG";
// Only the value "1" turns the event log on.
constexpr char kEventLogVariable[] = "JOBFACT_EVENT_LOG";

// The one place a line is made: every line of a record carries the run's id. The journal gets it
// at once, with its priority; the file with the next flush.
void Line(RunLog* log, int priority, std::string_view text) {
  // The run's id and a space start every line, whichever place it goes to.
  std::string line = log->id + " ";
  line.append(text);
  if (log->journal) JournalLine(priority, line);
  // Kept with the system's line end until RunLogFlush appends it.
  if (log->file) log->pending.append(line).append(kSystemLineEnd);
  // Only error lines are kept here, ended by "\r\n" for the event's text, and only while the event
  // log is on.
  if (log->event_log && priority == kJournalError) log->failures.append(line).append("\r\n");
}

// A text of the job (conversion code page) as it stands in the log.
std::string Shown(const std::string& text) { return LogSafe(Utf8FromText(text)); }

// The suite's number and its words, and the system's own code behind it when there is one: the
// suite's numbers gather many causes (a 70 is a lock, a refusal or a FIFO in the way), the system's
// code tells which.
std::string WithError(Error error) {
  // Gives the number, a space and ErrorWords' text; the system's name is added in brackets only
  // when there is a system code.
  std::string text = std::to_string(error.number) + " " + std::string(ErrorWords(error.number));
  if (error.system != 0) text += " (sistema: " + SystemErrorName(error.system) + ")";
  return text;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  // Count(1, "llistat", "llistats") gives "1 llistat"; 0 and 2 both take the plural.
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
size_t SequenceLength(std::string_view text) {
  // Bytes are read as unsigned so the comparisons with 0x80 and up hold where char is signed.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` must not be empty: LogSafe calls this only while text is left.
  unsigned char lead = byte(0);
  // Continuation bytes 80 to BF as a lead, C0, C1 and F5 to FF give 0. For example, C3 A9 has lead
  // C3, so the length is 2, and A9 & C0 is 80, so 2 is returned.
  size_t length = lead < 0x80                   ? 1
                  : lead >= 0xC2 && lead < 0xE0 ? 2
                  : lead >= 0xE0 && lead < 0xF0 ? 3
                  : lead >= 0xF0 && lead < 0xF5 ? 4
                                                : 0;
  // A sequence cut short at the end of the text is ill-formed, so LogSafe shows its lead byte as
  // hex.
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;
  // ED followed by A0 or more would encode U+D800 to U+DFFF, the surrogates.
  if (lead == 0xED && byte(1) >= 0xA0) return 0;
  // F0 followed by less than 90 would encode a code point below U+10000 in four bytes.
  if (lead == 0xF0 && byte(1) < 0x90) return 0;
  // F4 followed by 90 or more would encode a code point past U+10FFFF.
  if (lead == 0xF4 && byte(1) >= 0x90) return 0;
  return length;
}

// Why other programs would read a name as another place, in the suite's language; `name`, when
// given, is the path up to the name at fault.
std::string NameFaultWords(NameFault fault, const std::string& name = std::string()) {
  // This fault has its own words, without the common opening or the name.
  if (fault == NameFault::kMalformedShare)
    return "camí de xarxa sense el nom del servidor o de la carpeta compartida";
  std::string words = "nom que els altres programes no llegeixen igual: ";
  // Here `name` is shown as the system's reading of the name, not as the name at fault.
  if (fault == NameFault::kSystemReadsOtherwise)
    return words + "el sistema el llegeix com a «" + LogSafe(name) + "»";
  // Only RunLogUnusableLocations passes a name; WhyPassedOver calls this without one.
  if (!name.empty()) words += "«" + LogSafe(name) + "» ";
  switch (fault) {
    case NameFault::kClosingDot:
      return words + "acaba en punt";
    case NameFault::kClosingBlank:
      return words + "acaba en blanc";
    case NameFault::kDeviceName:
      return words + "és un nom de dispositiu";
    case NameFault::kSeparatorInName:
      return words + "conté una barra (\\ o /)";
    case NameFault::kDevicePathForm:
      return words + "és en la forma \\\\?\\ o \\\\.\\ del sistema";
    case NameFault::kDriveRelative:
      return words + "és una unitat sense separador";
    // Any fault not handled above gives an empty text.
    default:
      return std::string();
  }
}

// Why the listing passed a name over, in the suite's language.
std::string WhyPassedOver(const ListedEntry& entry) {
  switch (entry.passed_over) {
    case PassedOver::kControlCharacters:
      return "caràcters de control";
    case PassedOver::kNotInCodePage:
      return "no cap a la pàgina de codis";
    case PassedOver::kNotAFolder:
      return "no és una carpeta";
    case PassedOver::kCannotList:
      // The only reason that carries the listing's error.
      return "no s'ha pogut llistar: " + WithError(entry.error);
    case PassedOver::kTooLong:
      return "camí massa llarg";
    case PassedOver::kBackslash:
      return "el nom té una barra inversa (\\), que es llegiria com a separador";
    case PassedOver::kLinkOthersMayChange:
      return "és un enllaç en una carpeta que altres usuaris poden canviar";
    case PassedOver::kReadOtherwise:
      // No name is passed: the line RunLogSelection writes already shows passed_over_name.
      return NameFaultWords(entry.name_fault);
    default:
      return std::string();
  }
}

// What the administrator reads when a folder of the job's fails: why, and what to change.
std::string WhyUnsafe(FolderFault fault) {
  const char* why = "";
  switch (fault) {
    case FolderFault::kNotOwn:
      why = "és d'un altre usuari";
      break;
    case FolderFault::kOthersCanWrite:
      why = "altres usuaris hi poden escriure";
      break;
    case FolderFault::kLinkInOpenFolder:
      why = "és un enllaç en una carpeta que altres usuaris poden canviar";
      break;
    default:
      // Every fault not named above, kNotAFolder included, is read as not being a folder.
      why = "no és una carpeta";
      break;
  }
  // Every reason ends with the same advice to give the job a folder of its own.
  return std::string(why) + "; doneu a la feina una carpeta pròpia";
}

const char* WhyNotTrusted(WorkFileFault fault) {
  switch (fault) {
    case WorkFileFault::kMissing:
      return "no hi és";
    case WorkFileFault::kNotRegular:
      return "no és un fitxer normal (és un enllaç, una carpeta o un dispositiu)";
    case WorkFileFault::kSeveralNames:
      return "té més d'un nom (enllaç dur)";
    case WorkFileFault::kNotOwn:
      return "és d'un altre usuari";
    case WorkFileFault::kOthersCanWrite:
      return "altres usuaris hi poden escriure";
    case WorkFileFault::kNotThisRun:
      return "no és el fitxer que ha escrit aquesta execució";
    default:
      // Any other fault, an open that failed included, gets these words.
      return "no s'ha pogut obrir";
  }
}

}  // namespace

// Walks the text one sequence at a time. An ill-formed byte is shown alone as <XX> and the walk
// goes on at the next byte. A well-formed control character, as ControlCharacterLength finds it,
// has every byte of its sequence shown so. For example, "a", 01, FF gives "a<01><FF>".
std::string LogSafe(std::string_view utf8) {
  std::string safe;
  while (!utf8.empty()) {
    size_t length = SequenceLength(utf8);
    bool control = ControlCharacterLength(utf8) != 0;
    if (length == 0 || control) {
      size_t shown = length == 0 ? 1 : length;
      for (size_t i = 0; i < shown; ++i) {
        char hex[5];
        // Five bytes hold "<", two hex digits, ">" and the terminating null.
        std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned char>(utf8[i]));
        safe += hex;
      }
      utf8.remove_prefix(shown);
    } else {
      safe.append(utf8.substr(0, length));
      utf8.remove_prefix(length);
    }
  }
  return safe;
}

// Gives words for a few of the suite's numbers; every other number gets the general words for a
// file or path error.
std::string_view ErrorWords(int16_t error) {
  switch (error) {
    case kErrFileNotFound:
      return "fitxer no trobat";
    case kErrPathNotFound:
      return "camí no trobat";
    case kErrAccessDenied:
      return "accés denegat o fitxer bloquejat per un altre programa";
    case kErrTooManyFiles:
      return "massa fitxers oberts";
    case kErrDiskFull:
      return "disc ple";
    default:
      return "error d'accés al fitxer o al camí";
  }
}

// Must run before the other RunLog calls: it sets `on`, `file`, `journal` and `event_log`, which
// they all test, and `id` and `started`, which they use.
void RunLogStart(RunLog* log) {
  log->file_name = FullPathFromVariable(kLogVariable);
  log->file = !log->file_name.empty();
  log->journal = StandardErrorIsJournal();
  log->event_log = EnvironmentValue(kEventLogVariable) == "1";
  log->on = log->file || log->journal || log->event_log;
  // With nothing on, `id` and `started` are left as they were, and every later call returns at
  // once.
  if (!log->on) return;
  log->started = SteadyMilliseconds();
  LocalTime t = LocalNow();
  // The process number repeats across containers, hosts and restarts: 64 random bits go with it.
  std::string random = RandomHex(8);
  char id[80];
  // Gives the process number, a dash and the random hex, then the local time to the millisecond,
  // in brackets. When RandomHex gives nothing, the dash is left out as well.
  std::snprintf(id, sizeof id, "[%lu%s%s %04d-%02d-%02d %02d:%02d:%02d.%03d]",
                static_cast<unsigned long>(CurrentProcessId()), random.empty() ? "" : "-",
                random.c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  log->id = id;
  // JOBFACT_VERSION is a string literal, joined to the text around it at compile time.
  Line(log, kJournalInfo, "jobfact " JOBFACT_VERSION ": inici");
}

void RunLogSettings(RunLog* log, const std::string& data_root, const std::string& temporary_folder,
                    const std::string& programs_folder, const std::string& cut_off) {
  if (!log->on) return;
  Line(log, kJournalInfo, "arrel de dades: " + Shown(data_root));
  Line(log, kJournalInfo, "carpeta temporal: " + Shown(temporary_folder));
  Line(log, kJournalInfo, "carpeta de programes: " + Shown(programs_folder));
  // An empty cut-off is written as a fixed word rather than as an empty value.
  Line(log, kJournalInfo,
       "data de tall: " + (cut_off.empty() ? std::string("cap") : Shown(cut_off)));
}

void RunLogMissing(RunLog* log, const std::string& path, std::string_view what) {
  if (!log->on) return;
  // `what` is placed after the article, as in "no es troba la <what>: <path>"; an empty `what`
  // gives the short form.
  std::string line = what.empty() ? "no es troba: " : "no es troba la " + std::string(what) + ": ";
  Line(log, kJournalWarning, line + Shown(path));
}

void RunLogUnreadable(RunLog* log, const std::string& path, Error error) {
  if (!log->on) return;
  Line(log, kJournalWarning, "no llegit: " + Shown(path) + ": " + WithError(error));
}

void RunLogNoTaxId(RunLog* log, const std::string& path) {
  if (!log->on) return;
  Line(log, kJournalWarning,
       "NIF buit: " + Shown(path) + " [Empresa] NIF: la tramesa no diria de quina empresa és");
}

void RunLogSettingsIncomplete(RunLog* log) {
  if (!log->on) return;
  Line(log, kJournalError, "paquetador no iniciat: la configuració de la feina és incompleta");
}

void RunLogUnusableLocations(RunLog* log, const std::vector<UnusableLocation>& unusable) {
  if (!log->on) return;
  // Each location gets a warning first; the error lines below follow all of them.
  for (const UnusableLocation& u : unusable) {
    std::string why =
        u.outside_code_page ? "no cap a la pàgina de codis" : NameFaultWords(u.fault, u.name);
    const char* what = u.location == Location::kDataRoot   ? "arrel de dades"
                       : u.location == Location::kPrograms ? "carpeta de programes"
                                                           : "carpeta temporal";
    Line(log, kJournalWarning,
         std::string(what) + " passada per alt: " + LogSafe(u.value) + " (" + why + ")");
  }
  // The temporary folder's loss gets its own error line, in addition to its warning.
  if (IsUnusable(unusable, Location::kTemporary))
    Line(log, kJournalError, "fitxers de treball no escrits: carpeta temporal passada per alt");
  // Any location that StopsThePacker adds a single error line, however many there are.
  if (std::any_of(unusable.begin(), unusable.end(), StopsThePacker))
    Line(log, kJournalError, "paquetador no iniciat: carpeta passada per alt");
}

void RunLogSelection(RunLog* log, const SelectionReport& report) {
  if (!log->on) return;
  for (const ListedEntry& entry : report.listing.passed_over)
    Line(log, kJournalWarning,
         "nom passat per alt: " + LogSafe(entry.passed_over_name) + " (" + WhyPassedOver(entry) +
             ")");
  for (const UnreadDocument& document : report.unread)
    Line(log, kJournalWarning,
         "no llegit: " + Shown(document.path) + ": " + WithError(document.error));
  // One summary line after the warnings: the listed and selected counts from the report, and the
  // unread count from the size of its list.
  Line(log, kJournalInfo,
       "documents: " + Count(report.listing.listed, "llistat", "llistats") + ", " +
           Count(report.selected, "seleccionat", "seleccionats") + ", " +
           Count(report.unread.size(), "no llegit", "no llegits"));
}

namespace {

// Why a write had no turn: what kept which part of it, and who, where that is known.
std::string TurnCause(const FailedWrite& write) {
  // A write refused at once carries only this text; nothing of its route is added.
  if (write.refused_at_once)
    return "; torn no esperat: ja s'hi ha esperat en va en aquesta execució";
  const FileWriterRoute& route = write.route;
  // The lock file is always the written file's name plus ".lck".
  const std::string lock_file = Shown(write.file + ".lck");
  std::string why;
  // The first part tells what held the turn, or else the lock file's error. The reserve turn's
  // part is then appended. For example, a route held at kSecond by a holder "X" gives "; torn de
  // reserva ocupat per X".
  if (route.held == TurnPart::kLockFile)
    why = "; torn ocupat: " + lock_file + ": l'escriptor que el té no l'ha deixat";
  else if (route.held == TurnPart::kCounter)
    why = "; torn ocupat: " + lock_file + ": el comptador de torns no s'ha alliberat";
  else if (route.lock_error != kErrNone)
    why = "; " + lock_file + ": " + WithError(route.lock_error);
  if (route.held == TurnPart::kSecond)
    why += "; torn de reserva ocupat" +
           (route.holder.empty() ? std::string() : " per " + LogSafe(route.holder));
  else if (route.second_error != kErrNone)
    why += "; torn de reserva: " + WithError(route.second_error);
  return why;
}

}  // namespace

void RunLogFailedWrites(RunLog* log, const std::vector<FailedWrite>& failed) {
  if (!log->on) return;
  // One warning for each failed write: the file, "[section] key", the error and TurnCause's text.
  for (const FailedWrite& write : failed)
    Line(log, kJournalWarning,
         "no escrit: " + Shown(write.file) + " [" + Shown(write.section) + "] " + Shown(write.key) +
             ": " + WithError(write.error) + TurnCause(write));
}

void RunLogSecondTurns(RunLog* log, const std::vector<SecondTurnWrite>& written) {
  if (!log->on) return;
  // Each write made with the reserve turn is logged with the lock file error that led to it.
  for (const SecondTurnWrite& write : written)
    Line(log, kJournalWarning,
         "escrit amb el torn de reserva: " + Shown(write.file) + ": " + Shown(write.file + ".lck") +
             ": " + WithError(write.lock_error));
}

void RunLogNotWhole(RunLog* log, const std::string& path, Error error) {
  if (!log->on) return;
  // At error priority, so it also goes into the event's text.
  Line(log, kJournalError, "no escrit sencer: " + Shown(path) + ": " + WithError(error));
}

void RunLogPackerHeldBack(RunLog* log, const std::vector<PackerObstacle>& obstacles) {
  if (!log->on) return;
  // The checks run in order, and the first that matches writes the obstacle's only line: another
  // temporary folder, then Sessio.ini, then a folder, then a program, and last a work file.
  for (const PackerObstacle& obstacle : obstacles) {
    if (!obstacle.other_temporary.empty()) {
      Line(log, kJournalError,
           "paquetador no iniciat: el paquetador llegiria una altra carpeta temporal: " +
               Shown(obstacle.other_temporary) +
               " (JOBTMP buida: la del Sessio.ini de l'arrel de dades o TERM); doneu a la feina "
               "una carpeta pròpia amb JOBTMP");
      continue;
    }
    if (obstacle.session_file) {
      Line(log, kJournalError,
           "paquetador no iniciat: Sessio.ini no segur: " + LogSafe(obstacle.path) + ": " +
               (obstacle.folder != FolderFault::kNone ? WhyUnsafe(obstacle.folder)
                                                      : WhyNotTrusted(obstacle.fault)) +
               "; doneu a la feina una carpeta pròpia amb JOBTMP");
      continue;
    }
    if (obstacle.folder != FolderFault::kNone) {
      Line(log, kJournalError,
           "paquetador no iniciat: carpeta no segura: " + LogSafe(obstacle.path) + ": " +
               WhyUnsafe(obstacle.folder));
      continue;
    }
    if (obstacle.program) {
      Line(log, kJournalError,
           "paquetador no iniciat: programa no segur: " + LogSafe(obstacle.path) + ": " +
               (obstacle.fault == WorkFileFault::kNotRegular ? "no és un fitxer normal"
                                                             : WhyNotTrusted(obstacle.fault)));
      continue;
    }
    // not_whole is checked before other_content, and both before the fault.
    std::string why = obstacle.not_whole       ? "aquesta execució no l'ha escrit sencer"
                      : obstacle.other_content ? "no té el que hi ha escrit aquesta execució"
                                               : WhyNotTrusted(obstacle.fault);
    Line(log, kJournalError, "paquetador no iniciat: " + Shown(obstacle.path) + ": " + why);
  }
}

void RunLogPacker(RunLog* log, const std::string& packer, const ProgramOutcome& outcome) {
  if (!log->on) return;
  std::string line = "paquetador: " + Shown(packer);
  // Only a program that started, got no signal and exited with 0 is logged as info.
  const bool ended_well = outcome.started && outcome.signal == 0 && outcome.exit_code == 0;
  if (!outcome.started)
    line += " no s'ha pogut iniciar: " + WithError(outcome.error);
  else if (outcome.signal != 0)
    line += " ha acabat pel senyal " + std::to_string(outcome.signal);
  else
    line += " ha acabat amb el codi " + std::to_string(outcome.exit_code);
  Line(log, ended_well ? kJournalInfo : kJournalError, line);
}

void RunLogOutcome(RunLog* log, int status, std::string_view words) {
  if (!log->on) return;
  std::string result = "resultat: " + std::to_string(status) + " (" + std::string(words) + ")";
  // A status other than 0 makes this an error line, so Line has just appended it to the end of
  // `failures` as well.
  Line(log, status == 0 ? kJournalInfo : kJournalError, result);
  // The event: the result first, as the event viewer's preview shows the first line, then what
  // went wrong, in the record's order.
  if (log->event_log && status != 0)
    EventLogError(log->id + " " + result + "\r\n" +
                  log->failures.substr(0, log->failures.rfind(log->id + " " + result)));
}

void RunLogStepFailed(RunLog* log, std::string_view step, std::string_view what) noexcept {
  if (!log->on) return;
  try {
    // Building the text or appending it in Line can run out of memory; catching here keeps the
    // noexcept promise.
    Line(log, kJournalError, "pas fallit: " + std::string(step) + ": " + LogSafe(what));
  } catch (...) {  // no room even for the line: the step's failure goes untold
  }
}

void RunLogEnd(RunLog* log) {
  if (!log->on) return;
  // Measured from RunLogStart on the steady clock. For example, 12345 ms gives "durada: 12.345 s".
  int64_t elapsed = SteadyMilliseconds() - log->started;
  char duration[48];
  std::snprintf(duration, sizeof duration, "durada: %lld.%03lld s",
                static_cast<long long>(elapsed / 1000), static_cast<long long>(elapsed % 1000));
  Line(log, kJournalInfo, duration);
}

void RunLogFlush(RunLog* log) {
  // Runs only when the file is on and lines are pending. Other places got their lines at once.
  if (!log->file || log->pending.empty()) return;
  // A log whose folder is missing would stay empty run after run: the console says so, once.
  if (!AppendToFile(log->file_name, log->pending) && !log->told_missing &&
      AppendFolderMissing(log->file_name)) {
    log->told_missing = true;
    ConsolePrintLine("Registre no escrit: no existeix la carpeta de JOBFACT_LOG (" +
                     EnvironmentValue(kLogVariable) + ")");
  }
  // Cleared whether or not the append worked: lines of a failed flush are not written again by the
  // next flush.
  log->pending.clear();
}
