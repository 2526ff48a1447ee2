#include <string>
#include <string_view>

#include "dispatch/dispatch_run.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
const std::string kProgram = "JOBFACT";
#else
constexpr bool kWindows = false;
const std::string kProgram = "jobfact";
#endif

// Texts in the conversion code page at start, Windows-1252: the session is not loaded for these.
void PrintHelp() {
  const std::string usage = "  " + kProgram;
  for (const std::string& line : {
           kProgram + ": tramesa de factures electr\xf2niques (jobfact " JOBFACT_VERSION ").",
           std::string(),
           std::string("\xdas:"),
           usage + "            selecciona les factures emeses des de la data de tall i",
           std::string("                     les lliura al paquetador, que les envia"),
           usage + " --version  mostra la versi\xf3",
           usage + " --help     mostra aquesta ajuda" + (kWindows ? " (tamb\xe9 /?)" : ""),
           std::string(),
           std::string("Configuraci\xf3 (variables d'entorn):"),
           std::string(
               "  JOBROOT      carpeta de dades (Nuro.ini i DOCUMENT), acabada en separador"),
           std::string(
               "  JOBTMP       carpeta temporal (Sessio.ini, NuroTerm.ini, fitxers de treball)"),
           std::string("  JOBEXE       carpeta dels programes, on hi ha el paquetador JOBTAR.EXE"),
           std::string(
               "  JOBFACT_LOG  fitxer on cada execuci\xf3 afegeix el seu registre (opcional)"),
           std::string("  JOBFACT_EXIT_STATUS=1  el codi de sortida diu com ha anat la tramesa"),
           std::string(),
           std::string(
               "Qualsevol altre argument no es t\xe9 en compte. Acaba amb el codi 0, llevat"),
           std::string("que JOBFACT_EXIT_STATUS=1 ") +
               (kWindows ? "(vegeu README.txt, la guia per a Windows del zip)."
                         : "(vegeu jobfact(1))."),
       })
    ConsolePrintLine(line);
}

}  // namespace

// "--version" and "--help" (and "/?" on Windows), given alone, are the only options; with any
// other command line the job runs as without one. Every line of the help fits in 79 columns, so
// that an 80-column console shows no empty line inside it.
int main(int argc, char** argv) {
  const std::string_view option = argc == 2 ? argv[1] : "";
  const bool answer = option == "--version" || option == "--help" || (kWindows && option == "/?");
  // An answer can be redirected and piped, as every tool's on the system.
  if (answer) ConsoleAnswerToStandardOutput();
  if (option == "--version") {
    ConsolePrintLine("jobfact " JOBFACT_VERSION);
  } else if (option == "--help" || (kWindows && option == "/?")) {
    PrintHelp();
  } else {
    SetUpAllocatorForThreadPool();
    ConsoleSetup();
    return DispatchRun();
  }
  // An answer that did not reach its reader (a full disk, a closed output) ends with 1.
  return ConsoleClose(kProgram) ? 0 : 1;
}
