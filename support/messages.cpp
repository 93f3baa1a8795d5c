#include "support/messages.h"

#include <atomic>

#include "state/module_state.h"

namespace {

OsOnce timedMessageOnce;
OsMessageBoxTimeoutRoutine timedMessageRoutine;

void LookUpTimedMessageRoutine() {
  timedMessageRoutine = reinterpret_cast<OsMessageBoxTimeoutRoutine>(
      OsGetProcAddress(ModuleState.user32, "MessageBoxTimeoutA"));
}

}  // namespace

int ShowTimedMessage(OsWindow owner, const char* text, const char* caption, uint32_t style,
                     uint16_t language, uint32_t timeout) {
  OsRunOnce(&timedMessageOnce, LookUpTimedMessageRoutine);
  // Without the timed routine the text still reaches the user, in a box that
  // waits for an answer.
  if (!timedMessageRoutine) return OsMessageBox(owner, text, caption, style);
  return timedMessageRoutine(owner, text, caption, style, language, timeout);
}

void FatalExit() { OsExitProcess(1); }
