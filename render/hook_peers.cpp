// Copies of the module in one process (two content packs that each ship
// it) keep their hooks in the same slot. Left to themselves, each saves the
// other's hook and, once the two lead into each other, a frame must pick one
// copy's earlier host method; neither can tell whose is the newer, as each
// knows only what its own worker displaced. So the copies take roles by
// name: the first to attach keeps the host's method as a lone copy does, and
// leaves a later copy's hook in the slot; a later copy puts its hook only
// over a hook some copy registered, and leaves any other routine in the slot
// for the first copy's next pass. Only the first copy ever saves a host
// method, so the newest one is always the one it saved last, and neither
// copy saves a hook that leads back to itself.
#include <cstdint>
#include <cstring>

#include "render/frame_hook.h"
#include "state/module_state.h"
#include "support/format.h"

HookPeerItems HookPeers;

namespace {

// The registered name of a copy's hook: its address in 16 hexadecimal
// digits, so that a native build's addresses are whole. Written by hand: a
// pass that meets a new routine in the slot names it, and the formatter
// would make that pass several times longer.
void HookName(char (&name)[256], ScreenMethod hook) {
  static constexpr char Prefix[] = "'s Frame Hook 0x";
  char* at = name;
  std::memcpy(at, ModuleName, sizeof ModuleName - 1);
  at += sizeof ModuleName - 1;
  std::memcpy(at, Prefix, sizeof Prefix - 1);
  at += sizeof Prefix - 1;
  auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hook));
  for (int digit = 15; digit >= 0; --digit, address >>= 4)
    at[digit] = "0123456789ABCDEF"[address & 15];
  at[16] = 0;
}

}  // namespace

// Runs in the attachment, before the worker is queued: the loader attaches
// one module at a time, so of two copies exactly one finds the other's name.
// The events stay open for the life of the process.
void RegisterFrameHook() {
  char name[256] = {};
  FormatText256(name, "%s's Frame Hooks", ModuleName);
  const OsEvent earlier = OsOpenEvent(name);
  HookPeers = HookPeerItems{};
  HookPeers.laterCopy = earlier != nullptr;
  if (earlier)
    OsCloseEvent(earlier);
  else
    OsCreateEvent(1, 0, name);
  char hookName[256] = {};
  HookName(hookName, &FrameHook);
  OsCreateEvent(1, 0, hookName);
}

// Asked only when the slot holds a routine the worker has not asked about
// last: a pass over an unchanged slot makes no call.
bool IsRegisteredHook(ScreenMethod routine) {
  if (!routine) return false;
  if (routine == HookPeers.testedRoutine) return HookPeers.testedRegistered;
  char name[256] = {};
  HookName(name, routine);
  const OsEvent event = OsOpenEvent(name);
  if (event) OsCloseEvent(event);
  HookPeers.testedRoutine = routine;
  HookPeers.testedRegistered = event != nullptr;
  return HookPeers.testedRegistered;
}
