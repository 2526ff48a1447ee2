// The run's cut-off: the first day of the calendar month six months before today's month.
#pragma once

#include <string>

// `today` is the local date as the eight digits YYYYMMDD; the result is the text YYYY-MM-DD.
std::string CutOffDate(const std::string& today);
