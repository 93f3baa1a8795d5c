// USER32, routed onto the simulated desktop: the window list (enumerated
// with a call back into the emulated routine), message boxes, and icons
// from the image's own resources. The timed message box is a routine the
// simulated User32 offers by lookup (kernel32_modules.cpp).
#include <algorithm>

#include "platform/os.h"
#include "runner/system/libraries.h"

namespace runner {

namespace {

constexpr uint32_t GetWindowOwner = 4;
constexpr uint32_t ErrorResourceTypeNotFound = 1813;

struct Enumeration {
  Context* context;
  uint32_t routine;
  uint32_t argument;
};

// Called natively for a window, it turns the window into an emulated handle and runs the image's
// routine on the machine. That routine's answer goes back unchanged, so a zero from the image
// stops the enumeration.
int OS_STDCALL EnumerateIntoEmulation(OsWindow window, intptr_t argument) {
  auto* e = reinterpret_cast<Enumeration*>(argument);
  return static_cast<int>(
      e->context->machine.Call(e->routine, {e->context->EmulatedHandle(window), e->argument},
                               Convention::Stdcall, "the window enumeration routine"));
}

class User32 : public Library {
 public:
  explicit User32(Context& context) : Library("USER32.dll"), c_(context) {}
  std::vector<StandIn> StandIns() override;

 private:
  Context& c_;
};

std::vector<StandIn> User32::StandIns() {
  Cpu& cpu = c_.machine;
  Context& c = c_;
  const Convention s = Convention::Stdcall;
  return {
      {"EnumWindows", s, 8,
       [&c](const StandInArgs& a) {
         Enumeration e{&c, a[0], a[1]};
         return static_cast<uint32_t>(
             OsEnumWindows(&EnumerateIntoEmulation, reinterpret_cast<intptr_t>(&e)));
       }},
      {"GetWindow", s, 8,
       [&c](const StandInArgs& a) {
         // Only the owner relation is answered; a request for a sibling, child or other relation
         // gets null.
         if (a[1] != GetWindowOwner) return 0u;
         return c.EmulatedHandle(OsGetWindowOwner(c.NativeObject(a[0])));
       }},
      {"GetWindowThreadProcessId", s, 8,
       [&c, &cpu](const StandInArgs& a) {
         const uint32_t processId = OsGetWindowProcessId(c.NativeObject(a[0]));
         // The process id is optional output, written only when the caller gave an address. The
         // returned thread id is one fixed number for any window that has a process, and 0
         // otherwise.
         if (a[1]) cpu.Write32(a[1], processId);
         return processId ? 0x2000u : 0u;
       }},
      {"IsWindowVisible", s, 4,
       [&c](const StandInArgs& a) {
         return static_cast<uint32_t>(OsIsWindowVisible(c.NativeObject(a[0])));
       }},
      // An icon is found among the image's own icon groups, by number.
      {"LoadIconA", s, 8,
       [&c](const StandInArgs& a) {
         uint32_t base = 0;
         const native::PeImageFile* image = c.images.ImageAt(a[0], base);
         // The handle must be the image's base itself, not an address inside it. Resource numbers
         // lie below 0x10000, and anything higher is a pointer to a name, which is refused here.
         // The null test comes first because the later terms read the image.
         const bool known = image && a[0] == base && a[1] < 0x10000 &&
                            std::find(image->iconGroups.begin(), image->iconGroups.end(),
                                      static_cast<int>(a[1])) != image->iconGroups.end();
         if (!known) {
           c.SetLastError(ErrorResourceTypeNotFound);
           return 0u;
         }
         return c.EmulatedHandle(OsLoadIcon(c.NativeObject(a[0]), static_cast<int>(a[1])));
       }},
      {"MessageBoxA", s, 16,
       [&c, &cpu](const StandInArgs& a) {
         // Both strings are copied to the host before the box opens; a null address is still
         // passed on as null, so a missing caption differs from an empty one.
         const std::string text = cpu.ReadText(a[1]);
         const std::string caption = cpu.ReadText(a[2]);
         return static_cast<uint32_t>(OsMessageBox(c.NativeObject(a[0]),
                                                   a[1] ? text.c_str() : nullptr,
                                                   a[2] ? caption.c_str() : nullptr, a[3]));
       }},
  };
}

}  // namespace

std::unique_ptr<Library> MakeUser32(Context& context) { return std::make_unique<User32>(context); }

}  // namespace runner
