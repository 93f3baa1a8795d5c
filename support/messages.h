// Message boxes that close by themselves, and the end of the host process.
#pragma once

#include <cstdint>

#include "platform/os.h"

// Message box styles the module uses.
constexpr uint32_t StyleError = 16;       // OK, stop sign
constexpr uint32_t StyleRetryError = 21;  // Retry and Cancel, stop sign
constexpr uint32_t StyleWarning = 48;     // OK, exclamation mark

constexpr uint16_t LanguageOfThread = 0;
constexpr uint16_t LanguageEnglish = 9;
constexpr uint32_t RetryPromptTimeout = 30000;

// Shows a box that closes by itself after timeout milliseconds; the result
// is the button that closed it, or 32000 when the time ran out.
int ShowTimedMessage(OsWindow owner, const char* text, const char* caption, uint32_t style,
                     uint16_t language, uint32_t timeout);

[[noreturn]] void FatalExit();
