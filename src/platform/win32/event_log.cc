#include "platform/event_log.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

bool EventLogError(std::string_view utf8_text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"jobfact");
  if (source == nullptr) return false;
  // Event ID 1 with one text: the message file that eventcreate registers for a source shows an
  // ID from 1 to 1000 as its text alone.
  std::wstring text = WideFromBytes(utf8_text, CP_UTF8);
  const wchar_t* texts[] = {text.c_str()};
  bool written = ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, texts, nullptr);
  DeregisterEventSource(source);
  return written;
}
