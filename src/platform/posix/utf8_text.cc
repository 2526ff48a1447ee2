/*
 * UTF-8 is the system's text here, so TextToSystem does the conversion.
 */
#include "platform/utf8_text.h"

#include "platform/code_page_conversion.h"

std::string Utf8FromText(std::string_view text) { return TextToSystem(text); }
