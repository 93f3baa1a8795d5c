#include "preview/stage/desktop.h"

#include <cstdio>
#include <vector>

#include "platform/sim/sim.h"

namespace preview {

namespace {

size_t noticesShown = 0;
size_t requestsShown = 0;

}  // namespace

void OpenDesktop() {
  sim::SetEchoMessageBoxes(true);
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
}

void EchoDesktop() {
  const std::vector<OsTrayNotice> notices = sim::TrayNotices();
  for (; noticesShown < notices.size(); ++noticesShown) {
    const OsTrayNotice& notice = notices[noticesShown];
    std::fprintf(stderr, "[tray notice] %s: %s (tray tip: %s)\n", notice.infoTitle, notice.info,
                 notice.tip);
  }
  const std::vector<sim::ShellRequest> requests = sim::ShellRequests();
  for (; requestsShown < requests.size(); ++requestsShown)
    std::fprintf(stderr, "[shell] %s %s\n", requests[requestsShown].verb.c_str(),
                 requests[requestsShown].file.c_str());
  std::fflush(stderr);
}

}  // namespace preview
