// Loading the module into the preview's process as the engine's process
// loads it: the library entry routine's process attach (start-up and the
// attachment to "Alleg40.Dll"), then the hook worker on a thread of its own.
#pragma once

#include <string>

namespace preview {

// Needs the host library registered, the screen bitmap made and the engine
// image in place. Returns once the worker has put the frame hook into the
// screen bitmap's table, so that every run sees the hook from frame 0 on.
// False with the reason when the attachment or the hook did not happen.
bool LoadModule(std::string& error);

// Prints the tray notices and shell requests the module made since the last
// call to standard error (message boxes print themselves as they show).
void EchoDesktop();

}  // namespace preview
