// The process-wide code page used to convert texts to and from the operating system.
#pragma once

enum class CodePage { kAnsi, kOem };

// The ANSI code page at start; LoadSession switches the process to the OEM code page.
inline CodePage g_conversion_code_page = CodePage::kAnsi;

inline void SetConversionCodePage(CodePage page) { g_conversion_code_page = page; }
inline CodePage ConversionCodePage() { return g_conversion_code_page; }
