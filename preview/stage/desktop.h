// The engine's desktop as the module sees it: the game's main window, which
// owns the module's boxes and tray icon, and what the module shows there,
// printed to standard error.
#pragma once

namespace preview {

// Adds the main window and has message boxes print themselves as they show.
void OpenDesktop();

// Prints the tray notices and shell requests the module made since the last
// call to standard error.
void EchoDesktop();

}  // namespace preview
