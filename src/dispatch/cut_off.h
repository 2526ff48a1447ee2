// The run's cut-off: the first day of the calendar month six months before today's month.
#pragma once

#include <string>

#include "dates/date_text.h"

// `today` is the local date as the eight digits YYYYMMDD; the result is the text YYYY-MM-DD, the
// ISO form of the date texts, which reads none of the run's display settings (`display`).
std::string CutOffDate(const std::string& today, DateDisplaySettings* display);
