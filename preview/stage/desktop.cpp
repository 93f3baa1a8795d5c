/*
 * Sends what the simulated desktop collects to standard error. Message boxes print from an
 * observer as they show, while tray notices and shell requests wait in the simulation's lists
 * until EchoDesktop prints the part it has not printed yet.
 */
#include "preview/stage/desktop.h"

#include <cstdio>
#include <vector>

#include "platform/sim/sim.h"
#include "preview/common/messages.h"

namespace preview {

namespace {

// Entries already printed, kept between calls. With 2 printed and 3 in the list, the next call
// prints index 2 alone. This relies on the lists only growing, since a shortened list would have
// its new entries skipped.
size_t noticesShown = 0;
size_t requestsShown = 0;

}  // namespace

void OpenDesktop() {
  // Printed here rather than by the simulation's own echo, so that what the
  // module shows, script text among it, reaches the terminal Printable.
  sim::SetMessageBoxObserver([](const sim::MessageBoxRecord& box) {
    std::fprintf(stderr, "[message box] caption=\"%s\" style=%u%s\n%s\n[answer %d]\n",
                 Printable(box.caption).c_str(), box.style, box.timed ? " timed" : "",
                 Printable(box.text).c_str(), box.answer);
    std::fflush(stderr);
  });
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
}

void EchoDesktop() {
  const std::vector<OsTrayNotice> notices = sim::TrayNotices();
  for (; noticesShown < notices.size(); ++noticesShown) {
    const OsTrayNotice& notice = notices[noticesShown];
    std::fprintf(stderr, "[tray notice] %s: %s (tray tip: %s)\n",
                 Printable(notice.infoTitle).c_str(), Printable(notice.info).c_str(),
                 Printable(notice.tip).c_str());
  }
  const std::vector<sim::ShellRequest> requests = sim::ShellRequests();
  for (; requestsShown < requests.size(); ++requestsShown)
    std::fprintf(stderr, "[shell] %s %s\n", Printable(requests[requestsShown].verb).c_str(),
                 Printable(requests[requestsShown].file).c_str());
  std::fflush(stderr);
}

}  // namespace preview
