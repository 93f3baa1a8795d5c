// The functions table, the version handshake, the product page, the
// setters' results, the window search and the hook worker, one table of
// scenarios run against both builds: the native one and the shipped DLL
// under the runner.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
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

constexpr int32_t Min = std::numeric_limits<int32_t>::min();
constexpr int32_t Max = std::numeric_limits<int32_t>::max();
// It has to differ from what OsCurrentProcessId returns, or the windows meant to be foreign would
// qualify in the search.
constexpr uint32_t OtherProcess = 0x7777;

struct Case {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  targets::Scenario scenario;
  // The complete transcript, compared exactly; a line too many fails as surely as a missing one.
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The window is added before the load so that a search made while loading can find it, and it is
// named so that boxes show "owner=host". A failed load leaves a line that no expected transcript
// holds, which fails the case.
void LoadWithHostWindow(Target& target, Transcript& t) {
  t.NameWindow(sim::AddWindow(OsCurrentProcessId(), nullptr, true), "host");
  if (target.Load() != 1) t.Note("load failed");
}

// Target::Call takes its arguments as 32-bit words, so floats go in as bits and negative integers
// as two's complement.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
uint32_t Word(int32_t value) { return static_cast<uint32_t>(value); }

// The line breaks are mixed, \r\n in one place and \n in others. They are part of the compared
// text and have to stay as they are.
std::string ToolkitBox() {
  return "box owner=host caption=\"Routine Toolkit Caller\" style=16\nInput slot number is out "
         "of bounds:\r\nMaximum number of available functions to use is currently 3.\n[end of "
         "box]\n";
}

// The text ends with "exit 1" because a refusal in mode 1 ends the process. The required version
// comes in already formatted, so each case also states how its minor number is padded.
std::string VersionBox(const std::string& reason, const std::string& required) {
  return "box owner=host caption=\"Quorvel Handler V1.00\" style=16 timed language=9 "
         "timeout=15000\nModule version check mismatch detected:\r\n" +
         reason + "\r\n\nCurrent version:\t1.00\r\nRequired version:\t" + required +
         "\n[end of box]\nexit 1\n";
}

std::string CallerReason(const std::string& shown) {
  return "The caller, " + shown +
         ", is requiring a higher version of this library file in order to work.";
}

// Only a window of this process that is unowned and visible can be chosen; each search below
// breaks one of these conditions at a time.
struct WindowSpec {
  bool thisProcess;
  bool owned;
  bool visible;
};

// Builds the scenarios once for both builds, so an expected text may not hold anything that
// differs between them, such as an address.
std::vector<Case> Cases() {
  std::vector<Case> cases;

  // The functions table.
  cases.push_back({"TableWithCount",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     // With a count asked for, a negative slot is a question for the count alone:
                     // 20 comes back, and no box appears.
                     for (int32_t slot : {-1, -7, Min}) t.Note(target.FunctionsTable(true, slot));
                   },
                   "FunctionsTable count=20\nFunctionsTable count=20\nFunctionsTable "
                   "count=20\n"});
  cases.push_back({"HandshakeSlots",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     // Slots 0 to 2 hold the three routines. Slot 3 gives null without a box, so
                     // it still lies inside the bounds. Each slot is asked with and without a
                     // count, since the count must not change the entry returned.
                     for (int32_t slot = 0; slot < 4; ++slot) {
                       t.Note(target.FunctionsTable(true, slot));
                       t.Note(target.FunctionsTable(false, slot));
                     }
                   },
                   "CheckModuleVersion count=-12345\nCheckModuleVersion\n"
                   "CheckEngineVersion count=-12345\nCheckEngineVersion\n"
                   "RaiseSpecialProcedure count=-12345\nRaiseSpecialProcedure\n"
                   "null count=-12345\nnull\n"});
  // 4 is the first slot refused. -1 is here as well because without a count it is a plain bad slot
  // and brings up the box, unlike in TableWithCount.
  for (int32_t slot : {4, 20, 1000, Max, -1}) {
    // A minus sign is not allowed in a test name, so -1 becomes
    // "OutOfBounds0NegativeWithoutCount".
    cases.push_back({"OutOfBounds" + std::to_string(slot < 0 ? 0 : slot) +
                         (slot < 0 ? "NegativeWithoutCount" : ""),
                     [slot](Target& target, Transcript& t) {
                       LoadWithHostWindow(target, t);
                       t.Note(target.FunctionsTable(false, slot));
                     },
                     ToolkitBox() + "null\n"});
  }

  // The version handshake.
  cases.push_back({"VersionMetInEveryMode",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     std::string results;
                     // Five versions in three modes give the fifteen ones expected. The module is
                     // 1.00, and a lower major number settles the matter before the minor is
                     // looked at, so 0 with minor 0xFFFFFFFF is still met. Major numbers compare
                     // as signed, which is why Min passes.
                     for (auto [major, minor] : std::vector<std::pair<int32_t, uint32_t>>{
                              {1, 0}, {0, 0}, {0, 0xFFFFFFFF}, {-1, 5}, {Min, 0}})
                       for (int32_t mode : {0, 1, 2})
                         results += std::to_string(
                             target.CheckModuleVersion(mode, "Brennisk", minor, major));
                     t.Note(results);
                   },
                   "111111111111111\n"});
  cases.push_back({"VersionRefusedSilentlyOutsideMode1",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     std::string results;
                     // Four versions in four modes give sixteen zeros. Minor 0xFFFFFFFF under
                     // major 1 has to be refused, so the minor compares as unsigned; read as -1 it
                     // would pass. Mode 1 is left out because it shows the box and ends the
                     // process.
                     for (auto [major, minor] : std::vector<std::pair<int32_t, uint32_t>>{
                              {1, 1}, {1, 0xFFFFFFFF}, {2, 0}, {Max, 0}})
                       for (int32_t mode : {0, 2, -1, Min})
                         results +=
                             std::to_string(target.CheckModuleVersion(mode, nullptr, minor, major));
                     t.Note(results);
                   },
                   "0000000000000000\n"});
  cases.push_back({"VersionRefusedLongNameCutTo64",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     // A hundred characters, of which the box may show the first 64. The switch
                     // from A to B falls exactly on the cut, so one character more or less changes
                     // the expected text.
                     const std::string caller = std::string(64, 'A') + std::string(36, 'B');
                     target.CheckModuleVersion(1, caller.c_str(), 5, 2);
                     // This line is absent from the expected transcript, which shows that control
                     // does not come back from the refusal.
                     t.Note("returned");
                   },
                   VersionBox(CallerReason(std::string(64, 'A')), "2.05")});
  cases.push_back({"VersionRefusedWithoutName",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     // Without a name the box uses a sentence of its own. Minor 123 shows as
                     // "1.123" where 5 shows as "2.05": two digits are the least width, not a
                     // limit.
                     target.CheckModuleVersion(1, nullptr, 123, 1);
                     t.Note("returned");
                   },
                   VersionBox("A higher version of this library file is required by the caller "
                              "in order to work as intended.",
                              "1.123")});

  // The product page, whatever the shell answers.
  for (intptr_t shell : {42, 2, 0}) {
    // ShellExecute reports success with a value above 32, so 42 is a success and 2 and 0 are
    // failures. The expected text is the same for all three: the routine returns 1 and asks the
    // shell once.
    cases.push_back({"ProductPageShell" + std::to_string(shell),
                     [shell](Target& target, Transcript& t) {
                       LoadWithHostWindow(target, t);
                       // Has to come before the call, which receives this value as the shell's
                       // answer.
                       sim::SetShellResult(shell);
                       t.Note("result " + std::to_string(target.Call("RaiseSpecialProcedure", {})));
                       for (const sim::ShellRequest& r : sim::ShellRequests())
                         t.Note("shell owner=" + t.WindowName(r.owner) + " " + r.verb + " " +
                                r.file + " parameters=" + std::to_string(r.hasParameters) +
                                " directory=" + std::to_string(r.hasDirectory) +
                                " show=" + std::to_string(r.showCommand));
                     },
                     "result 1\nshell owner=none open https://talmora.example/quorvel-handler/ "
                     "parameters=0 directory=0 show=1\n"});
  }

  // The setters' results.
  cases.push_back({"SetterResults",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     // The order of the two reset timer calls matters. The first returns 900 with
                     // nothing set before it, and the second returns the 77 that the first one
                     // passed, so each reports the value it found.
                     const std::pair<const char*, std::vector<uint32_t>> calls[] = {
                         {"SetScreenScale", {0, 120, Bits(2.0f)}},
                         {"SetScreenScale", {1, 5, Bits(0.5f)}},
                         {"SetScreenScale", {2, 5, Bits(0.5f)}},
                         {"SetScreenAngle", {0, Word(-1), Bits(90.0f)}},
                         {"SetScreenAngleCR", {0, 10, Bits(1.5f)}},
                         {"SetScreenPosition", {0, 10, Word(Min), Word(Max)}},
                         {"SetScreenScaleFocusSpeed", {0, Bits(0.4f)}},
                         {"SetScreenAngleFocusSpeed", {0, Bits(2.5f)}},
                         {"SetScreenResetTimer", {77}},
                         {"SetScreenResetTimer", {Word(-1)}},
                         {"SetScreenOptionFlags", {0x00010000, 0}},
                         {"SetScreenOptionFlags", {0x80010000, 0}},
                     };
                     std::string results;
                     for (const auto& [routine, words] : calls)
                       results += std::to_string(target.Call(routine, words)) + " ";
                     t.Note(results);
                   },
                   "1 1 1 1 1 1 1 1 900 77 1 1 \n"});

  // The window search decides the owner of the tray icon.
  const std::vector<std::pair<std::string, std::vector<WindowSpec>>> searches = {
      {"OwnedFirstIsSkipped", {{true, true, true}, {true, false, true}}},
      {"HiddenFirstIsSkipped", {{true, false, false}, {true, false, true}}},
      {"OtherProcessIsSkipped", {{false, false, true}, {true, false, true}}},
      {"FirstOfSeveralWins", {{true, false, true}, {true, false, true}}},
      {"NoneQualifies", {{true, true, true}, {true, false, false}, {false, false, true}}},
  };
  // Matched to searches by position, so a search added there needs its result at the same place
  // here. In the first three window0 is the one skipped, which leaves window1.
  const std::string found[] = {"window1", "window1", "window1", "window0", "none"};
  for (size_t i = 0; i < searches.size(); ++i) {
    // A copy for the lambda to capture, because searches is gone by the time the scenario runs.
    const std::vector<WindowSpec> windows = searches[i].second;
    cases.push_back(
        {"WindowSearch" + searches[i].first,
         [windows](Target& target, Transcript& t) {
           // Only there to own other windows. It belongs to another process and is hidden, so it
           // cannot be chosen itself.
           const OsWindow owner = sim::AddWindow(OtherProcess, nullptr, false);
           for (size_t w = 0; w < windows.size(); ++w)
             t.NameWindow(
                 sim::AddWindow(windows[w].thisProcess ? OsCurrentProcessId() : OtherProcess,
                                windows[w].owned ? owner : nullptr, windows[w].visible),
                 "window" + std::to_string(w));
           // Loaded directly, since LoadWithHostWindow would add a visible, unowned window of this
           // process that qualifies. The windows must all exist by now, as the tray notices are
           // read straight after the load.
           target.Load();
           for (const OsTrayNotice& notice : sim::TrayNotices())
             t.Note("tray owner=" + t.WindowName(notice.owner));
         },
         "tray owner=" + found[i] + "\n"});
  }

  // The worker puts the hook back after the host replaces it.
  cases.push_back({"HookBackAfterTheHostReplacesTheSlot",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     target.Frame();
                     t.Note("hooked " + std::to_string(target.Hooked()) + " host calls " +
                            std::to_string(target.HostMethodCalls()));
                     target.HostPutsOtherMethod();
                     t.Note("hooked " + std::to_string(target.Hooked()));
                     // The hook is reported missing just before this pass and present just after
                     // it, so it is the worker that restores it and not the next frame.
                     target.WorkerPass();
                     t.Note("hooked " + std::to_string(target.Hooked()));
                     target.Frame();
                     // Host calls stay at 1 because the host's first method is no longer in the
                     // slot when the second frame runs. The pivot count of 2 shows that the
                     // restored hook still drew.
                     t.Note("host calls " + std::to_string(target.HostMethodCalls()) + " pivots " +
                            std::to_string(target.PivotCalls()));
                   },
                   "hooked 1 host calls 1\nhooked 0\nhooked 1\nhost calls 1 pivots 2\n"});
  cases.push_back({"HookInTheNewScreenBitmap",
                   [](Target& target, Transcript& t) {
                     LoadWithHostWindow(target, t);
                     target.Frame();
                     target.HostReplacesScreen();
                     t.Note("hooked " + std::to_string(target.Hooked()));
                     // No frame runs between the replacement and this pass, so the hook in the new
                     // bitmap can only come from the worker.
                     target.WorkerPass();
                     t.Note("hooked " + std::to_string(target.Hooked()));
                     target.Frame();
                     // Both frames reach the host's method and draw one pivot each, hence 2 and 2,
                     // with the first frame on the old bitmap and the second on the new one.
                     t.Note("host calls " + std::to_string(target.HostMethodCalls()) + " pivots " +
                            std::to_string(target.PivotCalls()));
                   },
                   "hooked 0\nhooked 1\nhost calls 2 pivots 2\n"});
  return cases;
}

class Handshake : public testing::TestWithParam<std::tuple<Build, Case>> {};

TEST_P(Handshake, LeavesTheExpectedTranscript) {
  const auto& [build, c] = GetParam();
  // Run returns everything the scenario noted, together with the boxes and exits it caused, as one
  // text.
  EXPECT_EQ(targets::Run(build, c.scenario), c.expected);
}

// Each case runs once per build against the same expected text, so a difference between the builds
// shows up as one failing test of a pair.
INSTANTIATE_TEST_SUITE_P(Builds, Handshake,
                         testing::Combine(testing::Values(Build::Native, Build::Dll),
                                          testing::ValuesIn(Cases())),
                         [](const testing::TestParamInfo<Handshake::ParamType>& info) {
                           return targets::Name(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
