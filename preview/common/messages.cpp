#include "preview/common/messages.h"

#include <cstdio>

namespace preview {

namespace {

// One write per line, so that lines from several processes do not mix.
void SayAs(const char* kind, const std::string& message) {
  std::fprintf(stderr, "quorvel-preview: %s%s\n", kind, message.c_str());
}

}  // namespace

void Say(const std::string& message) { SayAs("", message); }

void SayNote(const std::string& message) { SayAs("note: ", message); }

void SayWarning(const std::string& message) { SayAs("warning: ", message); }

}  // namespace preview
