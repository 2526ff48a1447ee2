// Date texts: the ISO form and the display forms in Spanish, Galician, Occitan and Catalan.
#pragma once

#include <cstdint>
#include <string>

// The display settings of the date texts (`DatCaracter`, `DatOrdre` of section `Usuari`), held by
// the run that shows dates and handed to DateText: the profile file they come from (the data
// root's Nuro.ini, as the run made its path), read the first time a style needs them and then kept
// for the run; a later change of the file does not reach them.
struct DateDisplaySettings {
  std::string file;
  bool loaded = false;
  std::string Separator{};   // one character
  std::string FieldOrder{};  // three characters
};

// A packed date (YYYYMMDD) as text. Style -1: YYYY-MM-DD. Style 0 (and below -1): numbers joined by
// the separator; style 1: the month abbreviated; styles 0, 1 and below -1 are padded or cut to a
// width taken from the format text. Style 2 and above: the full month name with the connectors of
// the session language. The letters D, M and A of `format` (either case) say which fields appear;
// their order comes from the display settings, which every style but -1 takes from `display`
// (loading them there on its first call).
std::string DateText(const std::string& date, int16_t style, const std::string& format,
                     DateDisplaySettings* display);

// The language of the month names and connectors (the session's `Idioma`: "SPA", "GLG", "OCI";
// anything else is Catalan). LoadSession hands it over; it is kept for the process.
void SetDateLanguage(const std::string& code);
const std::string& DateLanguage();
