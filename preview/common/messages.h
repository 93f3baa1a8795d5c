// What the program says on standard error, every line under its name, and
// the codes it ends with.
#pragma once

#include <string>

namespace preview {

// The exit codes. 1 is the module's own: it ends the process as it would
// end the game.
constexpr int ExitDone = 0;       // the run written, or the window closed
constexpr int ExitBadInput = 2;   // a bad command line, script, picture or DLL
constexpr int ExitRunFailed = 3;  // the run, or the window, could not be made

// text as it may go to a terminal: every control character but the line
// break (LF or CR LF) and the tab, and every byte that is not part of a
// UTF-8 character, written as \xNN. A file's bytes quoted in a message then
// cannot move the cursor, recolour or retitle the terminal.
std::string Printable(const std::string& text);

// "quorvel-preview: message" on standard error, made Printable.
void Say(const std::string& message);

// "quorvel-preview: note: message": something the user may not expect, not
// a failure.
void SayNote(const std::string& message);

// "quorvel-preview: warning: message".
void SayWarning(const std::string& message);

}  // namespace preview
