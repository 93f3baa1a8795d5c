// The load path and the handshake, one table of scenarios run against both
// builds: the native one and the shipped DLL under the runner. Each must
// leave exactly the expected transcript.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/tests/support/targets.h"

namespace {

using targets::Build;
using targets::Target;
using targets::Transcript;

// Only has to differ from the current process id, so that a window carrying it is not the engine's
// own.
constexpr uint32_t OtherProcess = 0x7777;

struct Case {
  std::string name;
  targets::Scenario scenario;
  // The whole transcript, compared for equality, so an extra line fails as surely as a missing
  // one.
  std::string expected;
};

// The engine's main window, named "host" in the transcript.
OsWindow AddHostWindow(Transcript& t) {
  // Naming the window puts "host" in the transcript where a handle would otherwise stand. It must
  // be named before Load so that the boxes and notices raised there can use the name.
  const OsWindow window = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  t.NameWindow(window, "host");
  return window;
}

// Writes one line for each tray notice. Flags, infoFlags and the two icon handles are in
// hexadecimal and the rest in decimal, which matters when reading the expected text: infoFlags=34
// is 0x34, or 52. A line longer than the buffer is cut by snprintf.
void NoteTray(Transcript& t) {
  for (const OsTrayNotice& n : sim::TrayNotices()) {
    char text[640];
    std::snprintf(text, sizeof text,
                  "tray size=%u owner=%s id=%u flags=%X callback=%u icon=%zX balloon=%zX "
                  "timeout=%u infoFlags=%X tip=\"%s\" info=\"%s\" title=\"%s\"",
                  n.size, t.WindowName(n.owner).c_str(), n.id, n.flags, n.callbackMessage,
                  reinterpret_cast<size_t>(n.icon), reinterpret_cast<size_t>(n.balloonIcon),
                  n.timeout, n.infoFlags, n.tip, n.info, n.infoTitle);
    t.Note(text);
  }
}

void NoteStartup(Transcript& t) {
  std::string locks = "locks with spin:";
  // Locks set up without a spin count are left out, so their number is not part of the comparison.
  for (const sim::LockRecord& lock : sim::LocksInitialised())
    if (lock.withSpin) locks += " " + std::to_string(lock.spinCount);
  t.Note(locks);
  // A hook's registered name holds its address, which differs by build.
  const std::string hookName = "Quorvel Handler's Frame Hook 0x";
  for (const sim::EventRecord& event : sim::EventsCreated()) {
    std::string name = event.name;
    // Replaced only when exactly 16 characters follow "0x"; a name with an address of another
    // width stays as it is and fails the comparison. "Quorvel Handler's Frame Hooks" lacks the
    // prefix and is kept.
    if (name.starts_with(hookName) && name.size() == hookName.size() + 16)
      name = hookName + "<address>";
    t.Note("event \"" + name + "\" manual=" + std::to_string(event.manualReset) +
           " initial=" + std::to_string(event.initialState));
  }
}

// The lines follow the order in which the FullLoad scenario notes them, not the order in which the
// load does the work: the load result comes first, then locks, events, tray notice and final
// state.
const std::string FullLoadTranscript =
    "load 1\n"
    "locks with spin: 25 25 25 25\n"
    "event \"Quorvel Handler's Event Handle No. 0\" manual=1 initial=0\n"
    "event \"Quorvel Handler's Event Handle No. 1\" manual=1 initial=0\n"
    "event \"Quorvel Handler's Event Handle No. 2\" manual=1 initial=0\n"
    "event \"Quorvel Handler's Frame Hooks\" manual=1 initial=0\n"
    "event \"Quorvel Handler's Frame Hook 0x<address>\" manual=1 initial=0\n"
    "tray size=508 owner=host id=0 flags=56 callback=0 icon=1C7D1 balloon=1C7D0 timeout=5000 "
    "infoFlags=34 tip=\"Talmora: Quorvel Add-on for M.U.G.E.N\" info=\"This add-on has "
    "successfully been implemented in this engine version.\" title=\"Quorvel Handler V1.00s\"\n"
    "queued 1 hooked 1 engine version 0\n";

// Builds the text that a message box leaves in the transcript. The end marker is needed because
// the box text may hold line breaks of its own. Language and timeout appear only when timed is set
// and are otherwise ignored.
std::string Box(const std::string& owner, const std::string& caption, int style,
                const std::string& text, bool timed = false, int language = 0, int timeout = 0) {
  std::string line =
      "box owner=" + owner + " caption=\"" + caption + "\" style=" + std::to_string(style);
  if (timed)
    line += " timed language=" + std::to_string(language) + " timeout=" + std::to_string(timeout);
  return line + "\n" + text + "\n[end of box]\n";
}

std::string SetupBox(const std::string& owner, const std::string& text) {
  return Box(owner, "Quorvel Handler: Setup Mode", 16, text, true, 9, 5000);
}

std::string MissingExport(const std::string& name) {
  return "Unable to continue as the Allegro library does not provide " + name +
         " in this engine version.";
}

// These boxes have no owner even though LoadAfter has already added a host window, unlike the
// setup boxes, which are owned by it.
std::string StartupBox(const std::string& text) {
  return Box("none", "Initialization State", 16, text);
}

// Starts from default faults, so each call replaces the whole set and only the changed field
// differs. The parameter is a plain function pointer, which a capturing lambda cannot convert to;
// the cases below therefore pass their values through static variables.
void SetFaults(void (*change)(sim::Faults&)) {
  sim::Faults faults;
  change(faults);
  sim::SetFaults(faults);
}

// Loads with a host window after setup; notes the result when it returns.
targets::Scenario LoadAfter(void (*setup)(Target&)) {
  // The pointer is captured by value because the scenario runs long after LoadAfter has returned.
  // The host window comes before setup, and setup before Load, so that setup can remove or break
  // what the load is about to use.
  return [setup](Target& target, Transcript& t) {
    AddHostWindow(t);
    setup(target);
    // The failure cases expect "exit 1" and no "load" line, so in them Load must not come back to
    // this point.
    t.Note("load " + std::to_string(target.Load()));
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failed case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The table is built when the tests are registered and the scenarios run later, so they may
// capture only values, not references to locals of this function.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"FullLoad",
                   [](Target& target, Transcript& t) {
                     // A second window of the same process, added first and left unnamed. The
                     // expected tray notice is still owned by "host", so taking the first window
                     // found would fail.
                     sim::AddWindow(OsCurrentProcessId(), nullptr, false);
                     AddHostWindow(t);
                     t.Note("load " + std::to_string(target.Load()));
                     NoteStartup(t);
                     NoteTray(t);
                     // Read into locals before CheckEngineVersion is called: the operands of +
                     // have no fixed order of evaluation, so one long expression could make the
                     // call first.
                     const int queued = target.QueuedWorkItems();
                     const bool hooked = target.Hooked();
                     t.Note("queued " + std::to_string(queued) + " hooked " +
                            std::to_string(hooked) + " engine version " +
                            std::to_string(target.Call("CheckEngineVersion", {})));
                   },
                   FullLoadTranscript});
  cases.push_back({"RefusedTrayIconStillLoads",
                   [](Target& target, Transcript& t) {
                     AddHostWindow(t);
                     sim::SetTrayAccepts(false);
                     const int32_t loaded = target.Load();
                     // Read straight after Load, before Hooked or another call can change the last
                     // error.
                     const uint32_t error = target.LastError();
                     t.Note("load " + std::to_string(loaded) + " error " + std::to_string(error) +
                            " hooked " + std::to_string(target.Hooked()));
                   },
                   "load 1 error 1627 hooked 1\n"});

  // Start-up failures: an ownerless box, then the end of the process.
  for (int slot = 0; slot < 4; ++slot) {
    static int lockSlot;
    cases.push_back({"LockSlot" + std::to_string(slot),
                     [slot](Target& target, Transcript& t) {
                       // Set when the scenario runs, not when the case is built. Set at build
                       // time, the variable would hold 3 for all four cases, and LockSlot0 would
                       // fail at slot 3 while expecting slot 0.
                       lockSlot = slot;
                       LoadAfter([](Target&) {
                         SetFaults([](sim::Faults& f) { f.lockInitFailAt = lockSlot; });
                       })(target, t);
                     },
                     StartupBox("Unable to continue as failed to create the primary critical "
                                "section pointers.\r\nSubroutine count has stopped at slot "
                                "number " +
                                std::to_string(slot) + ".") +
                         "exit 1\n"});
  }
  // Covers the three numbered event handles of the full load. The two frame hook events that
  // follow them in that transcript are not tried here. The slot passes through a static variable
  // as above.
  for (int slot = 0; slot < 3; ++slot) {
    static int eventSlot;
    cases.push_back({"EventSlot" + std::to_string(slot),
                     [slot](Target& target, Transcript& t) {
                       eventSlot = slot;
                       LoadAfter([](Target&) {
                         SetFaults([](sim::Faults& f) { f.eventFailAt = eventSlot; });
                       })(target, t);
                     },
                     StartupBox("Unable to continue as failed to create the primary event "
                                "handles.\r\nSubroutine count has stopped at slot number " +
                                std::to_string(slot) + ".") +
                         "exit 1\n"});
  }
  cases.push_back(
      {"NoMainHeap",
       LoadAfter([](Target&) { SetFaults([](sim::Faults& f) { f.heapCreateFailures = 1; }); }),
       StartupBox("Unable to continue as the Quorvel Handler main heap handle could not be "
                  "created!") +
           "exit 1\n"});
  // The heap itself is created here and its first allocation fails, so the load gets one step
  // further than in NoMainHeap and reports a different text.
  cases.push_back(
      {"NoTitleBuffer",
       LoadAfter([](Target&) { SetFaults([](sim::Faults& f) { f.heapAllocFailures = 1; }); }),
       StartupBox("Failed to create the module's general title text buffer to transfer: "
                  "Quorvel Handler V1.00") +
           "exit 1\n"});

  // Attachment failures: the timed setup box owned by the host window.
  const std::string notLoaded =
      "Unable to continue as the Allegro library is not loaded in this engine version.";
  cases.push_back({"LibraryNotLoaded", LoadAfter([](Target&) { sim::RemoveModule("Alleg40.Dll"); }),
                   SetupBox("host", notLoaded) + "exit 1\n"});
  // The only window belongs to another process, so the box must have no owner. This checks that
  // the load does not borrow a foreign window. AddHostWindow is left out for the same reason.
  cases.push_back({"LibraryNotLoadedNoHostWindow",
                   [](Target& target, Transcript&) {
                     sim::AddWindow(OtherProcess, nullptr, true);
                     sim::RemoveModule("Alleg40.Dll");
                     target.Load();
                   },
                   SetupBox("none", notLoaded) + "exit 1\n"});
  // The screen cell is imported by number, so the message gives an ordinal where the cases below
  // give a routine name.
  cases.push_back({"NoScreenCell", LoadAfter([](Target& target) { target.InstallAllegro(false); }),
                   SetupBox("host", MissingExport("ordinal 582")) + "exit 1\n"});
  for (const char* routine :
       {"create_bitmap_ex", "clear_to_color", "draw_sprite", "pivot_scaled_sprite"}) {
    static std::string removed;
    cases.push_back({std::string("No_") + routine,
                     [routine](Target& target, Transcript& t) {
                       // The capture is a pointer to a string literal, which lives as long as the
                       // program. The static copy is what the inner lambda, which cannot capture,
                       // reads when Load is about to run.
                       removed = routine;
                       LoadAfter([](Target&) {
                         sim::RemoveRoutine(OsGetModuleHandle("Alleg40.Dll"), removed);
                       })(target, t);
                     },
                     SetupBox("host", MissingExport(routine)) + "exit 1\n"});
  }
  cases.push_back(
      {"RecordNotCreated",
       LoadAfter([](Target&) { SetFaults([](sim::Faults& f) { f.localAllocFailAt = 0; }); }),
       SetupBox("host",
                "Could not allocate a system pointer for Quorvel's adjustment paremeters.") +
           "exit 1\n"});
  // Two removals work together: without the library there is a failure to report, and without
  // MessageBoxTimeoutA it has to be shown in a plain box. The text, owner and style match
  // LibraryNotLoaded; only the timed part is gone.
  cases.push_back({"TimedBoxMissingFallsBackToPlainBox", LoadAfter([](Target&) {
                     sim::RemoveRoutine(OsGetModuleHandle("User32.Dll"), "MessageBoxTimeoutA");
                     sim::RemoveModule("Alleg40.Dll");
                   }),
                   Box("host", "Quorvel Handler: Setup Mode", 16, notLoaded) + "exit 1\n"});
  return cases;
}

class LoadPath : public testing::TestWithParam<std::tuple<Build, Case>> {};

TEST_P(LoadPath, LeavesTheExpectedTranscript) {
  const auto& [build, c] = GetParam();
  EXPECT_EQ(targets::Run(build, c.scenario), c.expected);
}

// Combine pairs each case with both builds, so the 20 cases make 40 tests. The build goes into the
// test name because GoogleTest refuses duplicate names; case names must keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Builds, LoadPath,
                         testing::Combine(testing::Values(Build::Native, Build::Dll),
                                          testing::ValuesIn(Cases())),
                         [](const testing::TestParamInfo<LoadPath::ParamType>& info) {
                           return targets::Name(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
