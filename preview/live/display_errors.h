// What becomes of the X server's complaints. Xlib reports a refused request
// some time after it was made, through one handler for the whole process,
// and its default handlers end the process with status 1 after a message
// that names neither the program nor what it was doing.
#pragma once

namespace preview {

// Installs the process's Xlib handlers: a message sent to a window that is
// gone is let be; any other refused request, or a display that goes away,
// ends the program with exitCode after saying so on stderr. Call before SDL
// opens the display, so that SDL's own handler passes errors on to these.
void HandleDisplayErrors(int exitCode);

}  // namespace preview
