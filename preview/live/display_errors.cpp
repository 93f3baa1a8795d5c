#include "preview/live/display_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <cstdio>

#include "preview/common/messages.h"

namespace preview {

namespace {

int failureCode = 1;

// A message sent to a window that no longer exists reaches no one and harms
// no one. SDL makes such sends itself: it wakes its own wait for events by
// sending its window a message through a second connection, which the
// server may take after the window was destroyed on the first as the
// program closes; and it answers a drag's source, which may be gone by
// then. Anything else refused leaves the window in a state SDL does not
// know of, so the program ends, as Xlib's own handler would end it.
int OnRefused(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  char text[160] = "";
  XGetErrorText(display, error->error_code, text, sizeof text);
  Say(std::string("the display refused a request: ") + text + " (request " +
      std::to_string(error->request_code) + "." + std::to_string(error->minor_code) + ")");
  std::fflush(stderr);
  // Not exit(): the window's other threads and the handlers at exit would
  // run against a display Xlib is in the middle of.
  _exit(failureCode);
}

int OnLost(Display* display) {
  Say(std::string("lost the display ") + XDisplayString(display));
  std::fflush(stderr);
  _exit(failureCode);
}

}  // namespace

void HandleDisplayErrors(int exitCode) {
  failureCode = exitCode;
  XInitThreads();
  XSetErrorHandler(&OnRefused);
  XSetIOErrorHandler(&OnLost);
}

}  // namespace preview
