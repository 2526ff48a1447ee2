/*
 * EventLogError ignores its text and always returns false.
 */
#include "platform/event_log.h"

bool EventLogError(std::string_view) { return false; }
