// Date texts: the ISO form and the display forms in Spanish, Galician, Occitan and Catalan.
#pragma once

#include <cstdint>
#include <string>

// A packed date (YYYYMMDD) as text. Style -1: YYYY-MM-DD. Style 0 (and below -1): numbers joined by
// the separator; style 1: the month abbreviated; styles 0, 1 and below -1 are padded or cut to a
// width taken from the format text. Style 2 and above: the full month name with the connectors of
// the session language. The letters D, M and A of `format` (either case) say which fields appear;
// their order comes from the display settings. The display settings (`DatCaracter`, `DatOrdre` of
// section `Usuari` in JOBROOT + "Nuro.ini") are read on the first call and kept for the process.
std::string DateText(const std::string& date, int16_t style, const std::string& format);

// Returns the display settings to unset, so that the next DateText call reads them again. Used by
// tests, which need several settings in one process; the job itself never calls it.
void ResetDateDisplaySettings();

// The language of the month names and connectors (the session's `Idioma`: "SPA", "GLG", "OCI";
// anything else is Catalan). LoadSession hands it over; it is kept for the process.
void SetDateLanguage(const std::string& code);
const std::string& DateLanguage();
