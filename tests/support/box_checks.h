// Message boxes of the simulated desktop in one comparable form, also for
// boxes shown just before the process ends (death tests).
#pragma once

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/sim/sim.h"
#include "state/module_state.h"

namespace boxes {

// An address in the form the module prints it: upper-case, zero-padded.
inline std::string Address(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(sizeof(void*) * 2),
                reinterpret_cast<uintptr_t>(address));
  return text;
}

// Every recorded field but the answer, as one text. The owner reads "host
// window" when it is the module's host window at the moment of the call, so
// that a fresh process, whose window handles differ, describes it alike.
inline std::string Describe(const sim::MessageBoxRecord& box) {
  const std::string owner = !box.owner                            ? "none"
                            : box.owner == ModuleState.hostWindow ? "host window"
                                                                  : Address(box.owner);
  std::string text =
      "box owner=" + owner + " caption=\"" + box.caption + "\" style=" + std::to_string(box.style);
  if (box.timed)
    text += " timed language=" + std::to_string(box.language) +
            " timeout=" + std::to_string(box.timeout);
  return text + "\n" + box.text + "\n[end of box]";
}

inline sim::MessageBoxRecord Plain(OsWindow owner, std::string text, std::string caption,
                                   uint32_t style) {
  return {owner, std::move(text), std::move(caption), style, false, 0, 0, 0};
}

inline sim::MessageBoxRecord Timed(OsWindow owner, std::string text, std::string caption,
                                   uint32_t style, uint16_t language, uint32_t timeout) {
  return {owner, std::move(text), std::move(caption), style, true, language, timeout, 0};
}

// A death-test pattern that matches exactly this text.
inline std::string Quote(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Prints every box to standard error as it is shown, followed by what
// state() reports at that moment.
inline void PrintWhenShown(std::function<std::string()> state = [] { return std::string(); }) {
  sim::SetMessageBoxObserver([state](const sim::MessageBoxRecord& box) {
    std::fprintf(stderr, "%s%s\n", Describe(box).c_str(), state().c_str());
    std::fflush(stderr);
  });
}

// The pattern that PrintWhenShown leaves for box and the given state. A
// "%p" in the expected text stands for any address in the module's form.
inline std::string Shown(const sim::MessageBoxRecord& box, const std::string& state = "") {
  std::string pattern = Quote(Describe(box) + state);
  const std::string anyAddress = "[0-9A-F]{" + std::to_string(sizeof(void*) * 2) + "}";
  for (size_t at = pattern.find("%p"); at != std::string::npos; at = pattern.find("%p", at))
    pattern.replace(at, 2, anyAddress);
  return pattern;
}

}  // namespace boxes
