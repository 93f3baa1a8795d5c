#include "explore/explore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "explore/first_use.h"
#include "explore/native_model.h"
#include "explore/recording_check.h"
#include "exports/export_table.h"
#include "platform/os.h"
#include "platform/sim/sim.h"
#include "runner/process.h"

namespace explore {

namespace {

using runner::NextStep;
using runner::Process;
using runner::Scheduler;

constexpr int RenderThread = 0;
constexpr int WorkerThread = 1;  // the first copy's; further copies' follow
constexpr uint64_t MaxInstructions = 50'000'000;
constexpr uint64_t MaxMicroseconds = 100'000'000;
// A sleep on Windows ends within a timer tick (15.6 ms) of its time.
constexpr uint32_t MaxLateMicroseconds = 16'000;
constexpr std::string_view TablePrefix = "table:";
// The module's items in the DLL: the User32 handle, the main heap, the flag
// word, then the init-state word.
constexpr uint32_t ModuleStateInitState = 12;
// The recording's items in the DLL (RecorderItems): the file's handle
// after the flag, the lock, the ring and five counts.
constexpr uint32_t RecorderFile = 96;
// The folder the module records into, beside its own file.
constexpr std::string_view RecordsFolder = "QuorvelHandler.records";
// The runner's GetCurrentThreadId: this plus the emulated thread.
constexpr uint32_t ThreadIdBase = 0x100;

// The exports' table row of a routine a scenario names, or null.
const ExportRow* ExportNamed(std::string_view name) {
  for (const ExportRow& row : Exports)
    if (name == row.name) return &row;
  return nullptr;
}

bool Names(std::string_view name, ExportId id) { return name == Exports[id].name; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// What one run saw, in decisions of the scheduler.
struct Frame {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t slot = 0;         // the routine the host called
  std::vector<int> methods;  // host methods reached, by number
  size_t drawsBefore = 0;
  size_t drawsAfter = 0;
  uint64_t drawAt = 0;  // decision of its pivot_scaled_sprite
};
struct Replaced {
  uint64_t at;
  int method;
};
struct CallSpan {
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
  uint32_t result = 0;
};

struct Run {
  Process* process = nullptr;
  Scheduler* scheduler = nullptr;
  std::vector<uint32_t> methods;  // host methods by number
  int newest = 0;
  std::vector<Frame> frames;
  std::vector<Replaced> replaced;
  std::vector<std::vector<CallSpan>> calls;  // per framework thread
  std::vector<uint64_t> drawDecisions;       // per pivot_scaled_sprite
  uint64_t attachedAt = UINT64_MAX;          // start-up: the entry routine returned
  bool staticsReady = false;                 // start-up: the module's statics are initialised
  FirstUseItems firstUse;                    // the one-time lookups' items
  std::vector<std::vector<FirstUseCall>> firstUses;  // per first-use thread
  std::string problem;
};

class RenderProgram : public runner::ThreadProgram {
 public:
  RenderProgram(Run& run, const Scenario& s) : run_(run), s_(s) {
    if (!s.startup) return;
    // The loader's process attach: the TLS callbacks, then the entry routine.
    Process& p = *run.process;
    const uint32_t delta = p.Base() - p.Image().imageBase;
    const std::vector<uint32_t> args = {p.Base(), 1, 0};
    for (uint32_t callback : p.Image().tlsCallbacks)
      attach_.push_back(
          NextStep::Call(callback + delta, args, "a TLS callback", runner::Convention::Stdcall));
    attach_.push_back(NextStep::Call(p.Base() + p.Image().entryRva, args, "the entry routine",
                                     runner::Convention::Stdcall));
  }
  NextStep Next() override {
    if (attaching_ < attach_.size()) return attach_[attaching_];
    if (sleepNext_) {
      sleepNext_ = false;
      return NextStep::Sleep(s_.framePeriodMs);
    }
    if (static_cast<int>(run_.frames.size()) >= s_.frames) return NextStep::Done();
    Process& p = *run_.process;
    Frame frame;
    frame.start = run_.scheduler->Now();
    const uint32_t bitmap = p.Engine().ScreenCell();
    frame.slot = p.Engine().ScreenSlot(bitmap);
    frame.drawsBefore = p.Engine().DrawCalls().size();
    run_.frames.push_back(frame);
    return NextStep::Call(frame.slot, {bitmap}, "the screen method");
  }
  void Returned(uint32_t eax) override {
    if (attaching_ < attach_.size()) {
      if (++attaching_ < attach_.size()) return;
      run_.attachedAt = run_.scheduler->Now();
      if (eax != 1) run_.problem = "the entry routine returned " + std::to_string(eax);
      return;
    }
    Frame& frame = run_.frames.back();
    frame.end = run_.scheduler->Now();
    frame.drawsAfter = run_.process->Engine().DrawCalls().size();
    sleepNext_ = true;
  }

 private:
  Run& run_;
  const Scenario& s_;
  bool sleepNext_ = false;
  std::vector<NextStep> attach_;
  size_t attaching_ = 0;
};

// Sleeps until each entry's time, then does it.
template <typename Entry>
class TimedProgram : public runner::ThreadProgram {
 public:
  TimedProgram(Run& run, const std::vector<Entry>& entries) : run_(run), entries_(entries) {}

 protected:
  // The next entry, or a sleep until it is due, or done.
  std::optional<NextStep> Wait() {
    if (next_ >= entries_.size()) return NextStep::Done();
    const uint64_t due = uint64_t{entries_[next_].atMs} * 1000;
    const uint64_t now = run_.scheduler->ClockMicroseconds();
    if (due > now) return NextStep::Sleep(static_cast<uint32_t>((due - now + 999) / 1000));
    return std::nullopt;
  }
  Run& run_;
  const std::vector<Entry>& entries_;
  size_t next_ = 0;
};

class HostProgram : public TimedProgram<Scenario::Replacement> {
 public:
  HostProgram(Run& run, const Scenario& s)
      : TimedProgram(run, s.replacements), midFrame_(s.midFrame), frames_(s.frames) {}
  // Mid-frame, a replacement waits for the render thread to be inside the
  // screen method, past its first instruction.
  bool MayGoOn() override {
    if (!midFrame_ || TooLate()) return true;
    const std::vector<Frame>& frames = run_.frames;
    if (frames.empty() || frames.back().end) return false;
    return runner::StepControl(run_.process->Machine()).ThreadEip(RenderThread) !=
           frames.back().slot;
  }
  NextStep Next() override {
    if (midFrame_ && TooLate()) return NextStep::Done();
    if (auto wait = Wait()) return *wait;
    Process& p = *run_.process;
    const int method = run_.newest + 1;
    // One store publishes the change, as the engine's own code does.
    if (entries_[next_].newBitmap) {
      const uint32_t bitmap = p.Engine().MirrorBitmap(nullptr, 32, 640, 480);
      p.Engine().SetScreenSlot(bitmap, run_.methods.at(static_cast<size_t>(method)));
      p.Engine().SetScreenCell(bitmap);
    } else {
      p.Engine().SetScreenSlot(p.Engine().ScreenCell(),
                               run_.methods.at(static_cast<size_t>(method)));
    }
    run_.replaced.push_back({run_.scheduler->Now(), run_.newest});
    run_.newest = method;
    ++next_;
    return NextStep::Sleep(0);
  }

 private:
  // A replacement that found no frame under way until the last 12 frames
  // is dropped with the ones after it: the checks need two worker passes
  // (50 ms each) and a frame after the last one.
  bool TooLate() const { return static_cast<int>(run_.frames.size()) + 12 > frames_; }
  bool midFrame_;
  int frames_;
};

// The routine in the module's functions table for an exported name: the
// framework calls through the table as well as by name.
uint32_t FunctionsTableSlot(Process& p, const std::string& name) {
  const uint32_t table = p.Symbol("_FunctionsTable");
  if (!table) throw std::runtime_error("the image has no FunctionsTable symbol");
  const ExportRow* row = ExportNamed(name);
  if (!row || row->slot < 0) throw std::runtime_error("no functions table slot for " + name);
  return table + 4 * static_cast<uint32_t>(row->slot);
}

class FrameworkProgram : public TimedProgram<Scenario::SetterCall> {
 public:
  FrameworkProgram(Run& run, const std::vector<Scenario::SetterCall>& calls, int index,
                   bool startup)
      : TimedProgram(run, calls), index_(index), startup_(startup) {}
  NextStep Next() override {
    if (auto wait = Wait()) return *wait;
    const Scenario::SetterCall& c = entries_[next_];
    Process& p = *run_.process;
    const bool viaTable = c.name.starts_with(TablePrefix);
    const std::string name = c.name.substr(viaTable ? TablePrefix.size() : 0);
    auto found = p.Image().exports.find(name);
    if (found == p.Image().exports.end()) throw std::runtime_error("no export " + name);
    uint32_t routine = p.Base() + found->second;
    if (viaTable) routine = p.Machine().Read32(FunctionsTableSlot(p, name));
    const ExportRow* row = ExportNamed(name);
    if (!row) throw std::runtime_error("no export " + name + " in the exports' table");
    const std::vector<uint32_t> args = CallWords(*row, c.mode, c.timer, c.a, c.b);
    run_.calls[static_cast<size_t>(index_)].push_back({run_.scheduler->Now(), UINT64_MAX});
    return NextStep::Call(routine, args, c.name);
  }
  // In a start-up the framework reaches the module once the C runtime has
  // initialised its statics (the init-state word is then -1 until the
  // attachment): before that every word of them reads 0, which is no state
  // of the module's.
  bool MayGoOn() override {
    if (!startup_ || run_.staticsReady) return true;
    Process& p = *run_.process;
    run_.staticsReady =
        p.Machine().Read32(p.Symbol("_ModuleState") + ModuleStateInitState) == 0xFFFFFFFFu;
    return run_.staticsReady;
  }
  void Returned(uint32_t eax) override {
    run_.calls[static_cast<size_t>(index_)].back().end = run_.scheduler->Now();
    run_.calls[static_cast<size_t>(index_)].back().result = eax;
    ++next_;
  }

 private:
  int index_;
  bool startup_;
};

// With recording on: once the frames and calls are done, waits for two
// of the worker's sleeps, so that a whole pass has written what they left.
class DrainProgram : public runner::ThreadProgram {
 public:
  DrainProgram(Run& run, const Scenario& s) : run_(run), s_(s) {}
  NextStep Next() override {
    constexpr uint32_t PollMs = 10;
    if (!doneAt_) {
      if (!Done()) return NextStep::Sleep(PollMs);
      doneAt_ = run_.scheduler->Now();
    }
    const std::vector<uint64_t> sleeps = run_.scheduler->SleepsOf(WorkerThread);
    const auto after = std::upper_bound(sleeps.begin(), sleeps.end(), *doneAt_);
    if (sleeps.end() - after < 2) return NextStep::Sleep(PollMs);
    return NextStep::Done();
  }

 private:
  bool Done() const {
    if (static_cast<int>(run_.frames.size()) < s_.frames || !run_.frames.back().end) return false;
    for (size_t t = 0; t < s_.frameworkThreads.size(); ++t)
      if (run_.calls[t].size() < s_.frameworkThreads[t].size() ||
          (!run_.calls[t].empty() && run_.calls[t].back().end == UINT64_MAX))
        return false;
    return true;
  }
  Run& run_;
  const Scenario& s_;
  std::optional<uint64_t> doneAt_;
};

// Adopts the worker that the cooperative start left sleeping after its
// first pass.
class AdoptedWorker : public runner::ThreadProgram {
 public:
  NextStep Next() override { return NextStep::Done(); }
};

std::string FrameHookSymbol(const Process& p) {
  for (const auto& [name, at] : p.Image().symbols)
    if (name.find("FrameHook") != std::string::npos && name.find("Install") == std::string::npos &&
        name.find("9FrameHook") != std::string::npos)
      return name;
  throw std::runtime_error("the image has no FrameHook symbol");
}

// Each copy's FrameHook, the first copy's first.
std::vector<uint32_t> FrameHookAddresses(const Process& p, int copies) {
  const std::string name = FrameHookSymbol(p);
  std::vector<uint32_t> hooks = {p.Symbol(name)};
  for (int c = 1; c < copies; ++c)
    hooks.push_back(p.Loader().CopySymbol(static_cast<size_t>(c - 1), name));
  return hooks;
}

RecordImage ReadRecord(Process& p) {
  RecordImage image;
  p.Machine().Read(p.AdjustmentRecord(), image.data(), image.size());
  return image;
}

// Each frame reaches one host method, never one replaced before the frame
// began; after a whole worker pass following the last replacement, frames
// go through the hook to the newest method.
std::string CheckFrames(const Run& run, const std::vector<uint32_t>& frameHooks,
                        const std::vector<uint64_t>& workerSleeps) {
  std::vector<uint64_t> replacedAt(run.methods.size(), UINT64_MAX);
  for (const Replaced& r : run.replaced) replacedAt[static_cast<size_t>(r.method)] = r.at;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const Frame& f = run.frames[i];
    if (f.methods.size() != 1)
      return "frame " + std::to_string(i) + " reached " + std::to_string(f.methods.size()) +
             " host methods";
    if (replacedAt[static_cast<size_t>(f.methods[0])] < f.start)
      return "frame " + std::to_string(i) + " went to host method " + std::to_string(f.methods[0]) +
             ", replaced before the frame began";
  }
  if (run.replaced.empty()) return "";
  const uint64_t last = run.replaced.back().at;
  // The first sleep after the replacement ends the pass it may have cut;
  // the next one ends a pass that began after it.
  auto first = std::upper_bound(workerSleeps.begin(), workerSleeps.end(), last);
  if (first == workerSleeps.end() || std::next(first) == workerSleeps.end())
    return "the worker made no whole pass after the last replacement";
  const uint64_t settled = *std::next(first);
  bool seen = false;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const Frame& f = run.frames[i];
    if (f.start <= settled) continue;
    seen = true;
    if (std::find(frameHooks.begin(), frameHooks.end(), f.slot) == frameHooks.end())
      return "frame " + std::to_string(i) + " after the worker's pass bypassed the hook (slot " +
             Hex(f.slot) + ")";
    if (f.methods[0] != run.newest)
      return "frame " + std::to_string(i) + " after the worker's pass went to host method " +
             std::to_string(f.methods[0]) + " instead of the newest, " +
             std::to_string(run.newest) + ": the hook lost a host method";
  }
  return seen ? "" : "no frame was presented after the worker's pass";
}

// With several copies of the module, each frame is transformed by every
// copy once the copies' workers have gone round after the last replacement
// (from the start when there is none): the first copy's worker hooks the
// host's method, each later copy's next whole pass hooks over the copy
// before it.
std::string CheckEveryCopyTransforms(const Run& run,
                                     const std::vector<std::vector<uint64_t>>& workerSleeps) {
  if (workerSleeps.size() < 2) return "";
  uint64_t settled = run.replaced.empty() ? 0 : run.replaced.back().at;
  for (const std::vector<uint64_t>& sleeps : workerSleeps) {
    auto first = std::upper_bound(sleeps.begin(), sleeps.end(), settled);
    if (first == sleeps.end() || std::next(first) == sleeps.end()) return "";
    settled = *std::next(first);
  }
  const std::vector<runner::DrawCall>& draws = run.process->Engine().DrawCalls();
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const Frame& f = run.frames[i];
    if (f.start <= settled || !f.end) continue;
    size_t transforms = 0;
    for (size_t d = f.drawsBefore; d < f.drawsAfter; ++d)
      transforms += draws[d].kind == runner::DrawCall::Kind::PivotScaledSprite;
    if (transforms != workerSleeps.size())
      return "frame " + std::to_string(i) + " was transformed " + std::to_string(transforms) +
             " times by " + std::to_string(workerSleeps.size()) +
             " copies after their workers' passes";
  }
  return "";
}

// The allowed outcomes: states of the record after some serialisation of
// the setter calls, with how many calls of each thread it applied.
struct Candidate {
  RecordImage record;
  std::vector<size_t> applied;
  bool operator<(const Candidate& o) const {
    return std::tie(record, applied) < std::tie(o.record, o.applied);
  }
};

using SetterThreads = std::vector<std::vector<Scenario::SetterCall>>;
using CallSpans = std::vector<std::vector<CallSpan>>;

std::string CheckDrawing(const Run& run, const SetterThreads& setters, const CallSpans& spans,
                         const RecordImage& initial, const RecordImage& final) {
  if (setters.empty()) return "";
  NativeModel model;
  const size_t threads = setters.size();
  std::set<Candidate> now = {{initial, std::vector<size_t>(threads, 0)}};
  // Every state reachable by applying further calls up to hi.
  auto expand = [&](const std::set<Candidate>& from, const std::vector<size_t>& hi) {
    std::set<Candidate> all = from;
    std::vector<Candidate> work(from.begin(), from.end());
    while (!work.empty()) {
      const Candidate c = work.back();
      work.pop_back();
      for (size_t t = 0; t < threads; ++t) {
        if (c.applied[t] >= hi[t]) continue;
        const Scenario::SetterCall& call = setters[t][c.applied[t]];
        model.Load(c.record);
        model.Apply(call.name.c_str(), call.mode, call.timer, call.a, call.b);
        Candidate next{model.Save(), c.applied};
        ++next.applied[t];
        if (all.insert(next).second) work.push_back(next);
      }
    }
    return all;
  };
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const Frame& f = run.frames[i];
    const std::vector<runner::DrawCall>& draws = run.process->Engine().DrawCalls();
    const runner::DrawCall* drawn = nullptr;
    for (size_t d = f.drawsBefore; d < f.drawsAfter; ++d)
      if (draws[d].kind == runner::DrawCall::Kind::PivotScaledSprite) drawn = &draws[d];
    if (!drawn) continue;
    const DrawArgs seen{drawn->args[0], drawn->args[1], drawn->args[2],
                        drawn->args[3], drawn->args[4], drawn->args[5]};
    std::vector<size_t> lo(threads), hi(threads);
    for (size_t t = 0; t < threads; ++t)
      for (const CallSpan& span : spans[t]) {
        if (span.end < f.start) ++lo[t];
        if (span.start < f.end) ++hi[t];
      }
    std::set<Candidate> next;
    for (const Candidate& c : expand(now, hi)) {
      bool enough = true;
      for (size_t t = 0; t < threads; ++t) enough = enough && c.applied[t] >= lo[t];
      if (!enough) continue;
      model.Load(c.record);
      DrawArgs args{};
      if (model.Frame(&args) && args == seen) next.insert({model.Save(), c.applied});
    }
    if (next.empty())
      return "frame " + std::to_string(i) + " drew (" + std::to_string(seen.x) + ", " +
             std::to_string(seen.y) + ", pivot " + std::to_string(seen.pivotX) + ", " +
             std::to_string(seen.pivotY) + ", angle " + std::to_string(seen.angle) + ", scale " +
             std::to_string(seen.scale) + "), which no serialisation of the setter calls gives";
    now = std::move(next);
  }
  std::vector<size_t> all(threads);
  for (size_t t = 0; t < threads; ++t) all[t] = setters[t].size();
  for (const Candidate& c : expand(now, all))
    if (c.applied == all && c.record == final) return "";
  return "the final record is the outcome of no serialisation of the setter calls";
}

// Relative position requests add up, whatever the order.
std::string CheckPositionSum(const SetterThreads& setters, const RecordImage& initial,
                             const RecordImage& final) {
  constexpr size_t OffsetX = 100, OffsetY = 104;
  auto field = [](const RecordImage& r, size_t at) {
    uint32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  };
  uint32_t x = field(initial, OffsetX), y = field(initial, OffsetY);
  // Timers running out and the reset timer move the position too: no sum
  // to check then.
  for (const auto& thread : setters)
    for (const Scenario::SetterCall& c : thread)
      if (Names(c.name, ExportSetScreenResetTimer) ||
          (!Names(c.name, ExportSetScreenOptionFlags) && c.timer != -1))
        return "";
  for (const auto& thread : setters)
    for (const Scenario::SetterCall& c : thread) {
      if (!Names(c.name, ExportSetScreenPosition)) continue;
      if (c.mode != 1) return "";  // an absolute request: no sum to check
      y += static_cast<uint32_t>(static_cast<int32_t>(c.a));
      x += static_cast<uint32_t>(static_cast<int32_t>(c.b));
    }
  if (field(final, OffsetX) == x && field(final, OffsetY) == y) return "";
  return "relative position requests sum to (" + std::to_string(static_cast<int32_t>(x)) + ", " +
         std::to_string(static_cast<int32_t>(y)) + ") but the record holds (" +
         std::to_string(static_cast<int32_t>(field(final, OffsetX))) + ", " +
         std::to_string(static_cast<int32_t>(field(final, OffsetY))) + ")";
}

std::string_view RoutineName(const std::string& call) {
  std::string_view name = call;
  if (name.starts_with(TablePrefix)) name.remove_prefix(TablePrefix.size());
  return name;
}

// A call's result when the module is not attached yet, and when it is.
// SetScreenResetTimer's previous timer may be either: left out.
struct Results {
  uint32_t notReady, ready;
};
std::optional<Results> ResultsOf(std::string_view name) {
  if (Names(name, ExportCheckEngineVersion)) return Results{0xFFFFFFFFu, 0};
  if (Names(name, ExportCheckModuleVersion)) return Results{1, 1};
  if (Names(name, ExportSetScreenResetTimer)) return std::nullopt;
  return Results{0, 1};
}

// Start-up: every call gives its not-ready or its ready result, and none
// made after the attachment ended, or after CheckEngineVersion reported it,
// is refused as not ready.
std::string CheckStartup(const Run& run, const Scenario& s) {
  if (run.attachedAt == UINT64_MAX) return "the attachment never ended";
  uint64_t reported = UINT64_MAX;
  for (size_t t = 0; t < s.frameworkThreads.size(); ++t)
    for (size_t i = 0; i < run.calls[t].size(); ++i)
      if (Names(RoutineName(s.frameworkThreads[t][i].name), ExportCheckEngineVersion) &&
          run.calls[t][i].result == 0)
        reported = std::min(reported, run.calls[t][i].end);
  for (size_t t = 0; t < s.frameworkThreads.size(); ++t)
    for (size_t i = 0; i < run.calls[t].size(); ++i) {
      const std::string& name = s.frameworkThreads[t][i].name;
      const CallSpan& span = run.calls[t][i];
      const std::optional<Results> results = ResultsOf(RoutineName(name));
      if (!results) continue;
      const std::string call = "framework " + std::to_string(t) + "'s " + name + " (decisions " +
                               std::to_string(span.start) + " to " + std::to_string(span.end) + ")";
      if (span.result != results->notReady && span.result != results->ready)
        return call + " returned " + Hex(span.result);
      if (span.result != results->notReady || results->notReady == results->ready) continue;
      if (span.start > run.attachedAt)
        return call + " was refused as not ready after the attachment ended (decision " +
               std::to_string(run.attachedAt) + ")";
      if (span.start > reported)
        return call + " was refused as not ready after " + Exports[ExportCheckEngineVersion].name +
               " reported the module attached (decision " + std::to_string(reported) + ")";
    }
  return "";
}

// The setter calls that took effect, with their spans: in a start-up, a
// call refused as not ready changed nothing, and the handshake routines
// change nothing either.
void AppliedCalls(const Run& run, const Scenario& s, SetterThreads& setters, CallSpans& spans) {
  setters.assign(s.frameworkThreads.size(), {});
  spans.assign(s.frameworkThreads.size(), {});
  for (size_t t = 0; t < s.frameworkThreads.size(); ++t)
    for (size_t i = 0; i < s.frameworkThreads[t].size(); ++i) {
      Scenario::SetterCall call = s.frameworkThreads[t][i];
      call.name = RoutineName(call.name);
      if (!call.name.starts_with("SetScreen")) continue;
      const std::optional<Results> results = ResultsOf(call.name);
      if (i < run.calls[t].size() && results && run.calls[t][i].result == results->notReady)
        continue;
      setters[t].push_back(call);
      if (i < run.calls[t].size()) spans[t].push_back(run.calls[t][i]);
    }
}

// The recording the schedule left in its folder, held against its calls
// and frames; the prepared frame (number 0) drew before the schedule.
std::string CheckRecordingOf(const Run& run, const Scenario& s, const std::filesystem::path& folder,
                             int firstFrameworkThread) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  if (files.size() != 1)
    return "the records folder holds " + std::to_string(files.size()) + " files, not one";
  std::ifstream in(files[0], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  RecordingExpected expected;
  for (size_t t = 0; t < s.frameworkThreads.size(); ++t) {
    RecordingExpected::Thread thread;
    thread.id =
        ThreadIdBase + static_cast<uint32_t>(firstFrameworkThread) + static_cast<uint32_t>(t);
    thread.name = "framework " + std::to_string(t);
    for (size_t i = 0; i < s.frameworkThreads[t].size() && i < run.calls[t].size(); ++i) {
      const Scenario::SetterCall& c = s.frameworkThreads[t][i];
      const std::string name(RoutineName(c.name));
      const ExportRow* row = ExportNamed(name);
      if (!row) return "no export " + name;
      thread.calls.push_back(
          {name, CallWords(*row, c.mode, c.timer, c.a, c.b), run.calls[t][i].result});
    }
    expected.threads.push_back(thread);
  }
  expected.frames.push_back(std::nullopt);
  const std::vector<runner::DrawCall>& draws = run.process->Engine().DrawCalls();
  for (const Frame& f : run.frames) {
    std::optional<DrawArgs> drawn;
    for (size_t d = f.drawsBefore; d < f.drawsAfter; ++d)
      if (draws[d].kind == runner::DrawCall::Kind::PivotScaledSprite)
        drawn = DrawArgs{draws[d].args[0], draws[d].args[1], draws[d].args[2],
                         draws[d].args[3], draws[d].args[4], draws[d].args[5]};
    expected.frames.push_back(drawn);
  }
  return CheckRecording(text.str(), expected);
}

uint64_t Fnv(const std::vector<Scheduler::Slice>& trace) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const Scheduler::Slice& s : trace)
    for (uint32_t v : {static_cast<uint32_t>(s.thread), s.instructions, s.eip})
      for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  return h;
}

}  // namespace

uint64_t ScheduleSeed(uint64_t base, uint64_t index) {
  runner::SeededRandom random(base ^ (index * 0xD1B54A32D192ED03ull));
  return random.Next();
}

void PreparePct(const Scenario& scenario, Options& options) {
  const bool pct = options.strategy == Strategy::Pct;
  const bool events = pct && options.pctSteps != PctSteps::Instructions;
  Options measure = options;
  measure.prepare = nullptr;
  measure.prepareKey.clear();
  measure.strategy = Strategy::Uniform;
  measure.pauseStores.clear();
  measure.countEvents = events;
  Explorer explorer;
  if (events || options.readThenWrite) {
    measure.trackSharing = true;
    const ScheduleOutcome shared = explorer.RunSchedule(scenario, measure, 0);
    options.sharedWords = shared.sharedWords;
    if (options.readThenWrite) options.pauseStores = shared.readThenWriteStores;
    measure.trackSharing = false;
    measure.sharedWords = options.sharedWords;
  }
  if (!pct || options.pctLength) return;
  const ScheduleOutcome out = explorer.RunSchedule(scenario, measure, 0);
  options.pctLength = events ? out.events : out.instructions;
}

std::string ReplayCommand(const Scenario& scenario, const Options& options, uint64_t seed) {
  std::string command = "quorvel-explore --dll " + options.dllPath + " --scenario " +
                        scenario.name + " --strategy " +
                        std::string(StrategyName(options.strategy));
  if (options.strategy == Strategy::Pct)
    command += " --depth " + std::to_string(options.depth) + " --pct-steps " +
               std::string(PctStepsName(options.pctSteps)) + " --pct-length " +
               std::to_string(options.pctLength);
  else
    command += " --mean-run " + std::to_string(options.meanRun);
  if (!options.drawTimes) command += " --fixed-time";
  if (!options.readThenWrite) command += " --no-read-then-write";
  return command + " --replay " + std::to_string(seed);
}

std::string_view StrategyName(Strategy strategy) {
  return strategy == Strategy::Pct ? "pct" : "uniform";
}

std::string_view PctStepsName(PctSteps steps) {
  if (steps == PctSteps::Stores) return "stores";
  return steps == PctSteps::Instructions ? "instructions" : "events";
}

std::optional<Strategy> ParseStrategy(std::string_view name) {
  for (Strategy s : {Strategy::Uniform, Strategy::Pct})
    if (name == StrategyName(s)) return s;
  return std::nullopt;
}

std::optional<PctSteps> ParsePctSteps(std::string_view name) {
  for (PctSteps s : {PctSteps::Events, PctSteps::Instructions, PctSteps::Stores})
    if (name == PctStepsName(s)) return s;
  return std::nullopt;
}

// A process loaded, attached and past its first frame, with the run whose
// items its host methods note: where every schedule of a scenario starts.
struct Prepared {
  // The process's own simulated world, current while it prepares and runs.
  std::shared_ptr<sim::World> world = std::make_shared<sim::World>();
  std::string key;
  std::unique_ptr<Process> process;
  std::unique_ptr<Run> run;
  RecordImage initial{};
  std::string failure;  // the start failed: every schedule reports it
  bool pctEvents = false;
  bool countEvents = false;
  // Where each schedule starts again once one has run.
  std::shared_ptr<const Process::Snapshot> snapshot;
  Run savedRun;
  bool used = false;
  // With recording on: the process's own folder, removed with the process
  // once the recording's file is closed.
  std::filesystem::path recordRoot;
  ~Prepared() {
    if (recordRoot.empty()) return;
    if (process) {
      const sim::WorldScope scope(world);
      const uint32_t recorder = process->Symbol("_Recorder");
      const uint32_t handle = recorder ? process->Machine().Read32(recorder + RecorderFile) : 0;
      if (handle) OsCloseFile(static_cast<OsFile>(process->System().NativeObject(handle)));
      process.reset();
    }
    std::error_code error;
    std::filesystem::remove_all(recordRoot, error);
  }
};

namespace {

// The records folder beside the module's file name, as a schedule must find
// it: there and empty. Files on the disk are no part of a snapshot.
void EmptyRecordsFolder(const std::filesystem::path& root) {
  std::filesystem::remove_all(root / RecordsFolder);
  std::filesystem::create_directories(root / RecordsFolder);
}

std::string PreparedKey(const Scenario& s, const Options& options) {
  return s.name + "\n" + options.dllPath + "\n" + options.copyPath + "\n" + options.prepareKey +
         "\n" + std::to_string(options.strategy == Strategy::Pct) +
         std::string(PctStepsName(options.pctSteps)) + std::to_string(options.pauseStores.size()) +
         std::to_string(options.countEvents) + std::to_string(options.trackSharing);
}

// The cooperative start on the prepared process: attach, the worker's first
// pass, one frame that makes the module's buffer; what failed, or "".
std::string StartCooperatively(Prepared& prepared, const Scenario& s, const Options& options) {
  Process& p = *prepared.process;
  Run& run = *prepared.run;
  if (!p.Attach().Returned()) return "the attachment failed";
  // Each further copy from its own image, 4 MB above the one before.
  for (int c = 1; c < s.copies; ++c) {
    const uint32_t base = (p.Base() + 0x00400000u * static_cast<uint32_t>(c)) & ~0xFFFFu;
    std::string copyError;
    if (!p.LoadCopy(options.copyPath.empty() ? options.dllPath : options.copyPath, base, copyError))
      throw std::runtime_error(copyError);
    const runner::CallOutcome attached = p.AttachCopy(static_cast<size_t>(c - 1));
    if (!attached.Returned())
      return "the attachment of copy " + std::to_string(c) + " failed: " + attached.report;
  }
  if (s.firstFrames) {
    prepared.initial = ReadRecord(p);
    return "";
  }
  if (!p.PresentFrame().Returned()) return "the first frame failed";
  if (!s.firstUseThreads.empty()) {
    run.firstUse = PrepareFirstUses(p);
    run.firstUses.resize(s.firstUseThreads.size());
  }
  prepared.initial = ReadRecord(p);
  p.Engine().DrawCalls().clear();
  return "";
}

// Loads the process for the scenario and starts it, unless startEachSchedule
// (the schedule's own start follows each restore of the snapshot).
std::unique_ptr<Prepared> Prepare(const Scenario& s, const Options& options,
                                  bool startEachSchedule = false) {
  if (!s.firstUseThreads.empty() && (s.startup || s.firstFrames))
    throw std::runtime_error("a scenario's first uses follow the prepared first frame");
  auto prepared = std::make_unique<Prepared>();
  prepared->key = PreparedKey(s, options);
  const sim::WorldScope scope(prepared->world);
  std::string error;
  runner::ProcessOptions processOptions;
  processOptions.world = prepared->world;
  processOptions.dllPath = options.dllPath;
  processOptions.threads = WorkerThread + s.copies + 1 +
                           static_cast<int>(s.frameworkThreads.size()) +
                           static_cast<int>(s.firstUseThreads.size());
  if (s.recording) {
    // A folder of this process's own: the module's file name in it and the
    // records folder beside it.
    static uint64_t made = 0;
    prepared->recordRoot =
        std::filesystem::temp_directory_path() /
        ("quorvel-explore-" + std::to_string(OsCurrentProcessId()) + "-" + std::to_string(made++));
    EmptyRecordsFolder(prepared->recordRoot);
    processOptions.moduleFileName = (prepared->recordRoot / "QuorvelHandler.dll").string();
  }
  processOptions.preemptive = true;
  prepared->pctEvents =
      options.strategy == Strategy::Pct && options.pctSteps != PctSteps::Instructions;
  prepared->countEvents = prepared->pctEvents || options.countEvents;
  processOptions.countShared = prepared->countEvents || options.trackSharing;
  prepared->process = Process::Load(processOptions, error);
  if (!prepared->process) throw std::runtime_error(error);
  Process& p = *prepared->process;
  if (options.prepare) options.prepare(p);
  if (options.splitUnlocked) {
    runner::Preemption& preemption = *p.Preempted();
    const uint32_t end = p.Base() + p.Image().imageSize;
    std::vector<uint32_t> splits = preemption.SplitCandidates(p.Base(), end);
    // The code only: the data's zero bytes would read as adds to memory.
    for (const native::PeSection& section : p.Image().sections) {
      if (section.name != ".text") continue;
      const uint32_t begin = p.Base() + section.rva;
      const std::vector<uint32_t> others =
          preemption.ReadModifyWriteCandidates(begin, begin + section.virtualSize);
      splits.insert(splits.end(), others.begin(), others.end());
    }
    preemption.SplitUnlocked(splits);
  }
  prepared->run = std::make_unique<Run>();
  Run& run = *prepared->run;
  run.process = &p;
  run.calls.resize(s.frameworkThreads.size());

  // The host's methods, each a routine of its own that notes the frame.
  for (size_t m = 0; m <= s.replacements.size(); ++m)
    run.methods.push_back(p.Machine().AddStandIn(
        "host screen method " + std::to_string(m), runner::Convention::Cdecl, 0,
        [&run, m](const runner::StandInArgs&) {
          if (run.scheduler && run.scheduler->CurrentThread() != RenderThread)
            run.problem =
                "a host method ran on thread " + std::to_string(run.scheduler->CurrentThread());
          else if (!run.frames.empty())
            run.frames.back().methods.push_back(static_cast<int>(m));
          return 0u;
        }));

  // The host's screen and frame; the cooperative start follows. A start-up
  // leaves it all to the schedule.
  p.Engine().InstallAllegro(nullptr);
  const uint32_t screen = p.Engine().MirrorBitmap(nullptr, 32, 640, 480);
  p.Engine().SetScreenSlot(screen, run.methods[0]);
  p.Engine().SetScreenCell(screen);
  p.Engine().SetEngineFrame(p.Engine().MirrorBitmap(nullptr, 32, 640, 480), 32, 640, 480);
  if (s.startup) {
    prepared->initial = CreatedRecord();
    return prepared;
  }
  if (!startEachSchedule) prepared->failure = StartCooperatively(*prepared, s, options);
  return prepared;
}

// Runs the schedule on the prepared process, which it leaves changed.
ScheduleOutcome RunPrepared(Prepared& prepared, const Scenario& s, const Options& options,
                            uint64_t seed) {
  ScheduleOutcome outcome;
  auto fail = [&](const std::string& what) {
    outcome.ok = false;
    outcome.report = what;
    return outcome;
  };
  if (!prepared.failure.empty()) return fail(prepared.failure);
  const sim::WorldScope scope(prepared.world);
  Process& p = *prepared.process;
  Run& run = *prepared.run;
  const int hostThread = WorkerThread + s.copies;
  const int firstFrameworkThread = hostThread + 1;
  std::unique_ptr<runner::Strategy> strategy =
      options.strategy == Strategy::Pct
          ? runner::MakePctStrategy(options.depth, options.pctLength,
                                    prepared.pctEvents ? runner::Preemption::Unit::Events
                                                       : runner::Preemption::Unit::Instructions)
          : runner::MakeUniformStrategy(options.meanRun);
  Scheduler scheduler(p, *strategy, seed);
  if (options.drawTimes) scheduler.DrawTimes(MaxLateMicroseconds);
  run.scheduler = &scheduler;
  scheduler.AddThread(RenderThread, "render", std::make_unique<RenderProgram>(run, s), true);
  if (!s.startup) scheduler.AdoptSleeping(WorkerThread, "hook worker", 50);
  for (int c = 1; c < s.copies; ++c)
    scheduler.AdoptSleeping(WorkerThread + c, "hook worker of copy " + std::to_string(c), 50);
  if (!s.replacements.empty())
    scheduler.AddThread(hostThread, "host", std::make_unique<HostProgram>(run, s), true);
  for (size_t t = 0; t < s.frameworkThreads.size(); ++t)
    scheduler.AddThread(firstFrameworkThread + static_cast<int>(t),
                        "framework " + std::to_string(t),
                        std::make_unique<FrameworkProgram>(run, s.frameworkThreads[t],
                                                           static_cast<int>(t), s.startup),
                        true);
  // The drain takes the host's place: the emulated threads are few, and a
  // recording scenario makes no replacements.
  if (s.recording && !s.replacements.empty())
    throw std::runtime_error("a recording scenario makes no replacements");
  if (s.recording)
    scheduler.AddThread(hostThread, "drain", std::make_unique<DrainProgram>(run, s), true);
  const int firstUseThread = firstFrameworkThread + static_cast<int>(s.frameworkThreads.size());
  for (size_t t = 0; t < s.firstUseThreads.size(); ++t) {
    const int thread = firstUseThread + static_cast<int>(t);
    scheduler.AddThread(thread, "first user " + std::to_string(t),
                        std::make_unique<FirstUseProgram>(p, run.firstUse, s.firstUseThreads[t],
                                                          thread, run.firstUses[t]),
                        true);
  }
  const int lookupsBefore = s.firstUseThreads.empty() ? 0 : StartFirstUses();
  runner::Preemption& preemption = *p.Preempted();
  if (prepared.countEvents)
    preemption.CountOnly(options.sharedWords, options.pctSteps == PctSteps::Stores);
  preemption.PauseBefore(options.pauseStores);
  preemption.TrackSharing(options.trackSharing);
  const Scheduler::Result result = scheduler.Run(MaxInstructions, MaxMicroseconds);
  preemption.TrackSharing(false);
  if (options.trackSharing) {
    outcome.sharedWords = preemption.SharedWords();
    // Every first user shares the one-time initialisations' words, though
    // only the system's routine touches them, out of the recorder's sight.
    if (!s.firstUseThreads.empty()) {
      std::vector<uint32_t>& words = outcome.sharedWords;
      words.push_back(run.firstUse.heapOnce);
      words.push_back(run.firstUse.timedOnce);
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
    }
    outcome.readThenWriteStores = preemption.ReadThenWriteStores(outcome.sharedWords);
  }
  outcome.instructions = scheduler.Instructions();
  outcome.events = scheduler.Events();
  outcome.decisions = scheduler.Now();
  outcome.traceHash = Fnv(scheduler.Trace());
  if (options.keepTrace) outcome.trace = scheduler.Trace();
  if (!result.Ok()) return fail(result.report);
  if (!run.problem.empty()) return fail(run.problem);
  std::string problem =
      CheckFrames(run, FrameHookAddresses(p, s.copies), scheduler.SleepsOf(WorkerThread));
  if (problem.empty() && s.copies > 1) {
    std::vector<std::vector<uint64_t>> sleeps;
    for (int c = 0; c < s.copies; ++c) sleeps.push_back(scheduler.SleepsOf(WorkerThread + c));
    problem = CheckEveryCopyTransforms(run, sleeps);
  }
  if (problem.empty() && s.startup) problem = CheckStartup(run, s);
  if (problem.empty() && !s.firstUseThreads.empty())
    problem = CheckFirstUses(p, run.firstUse, s.firstUseThreads, run.firstUses, lookupsBefore);
  const RecordImage final = ReadRecord(p);
  SetterThreads setters;
  CallSpans spans;
  AppliedCalls(run, s, setters, spans);
  if (problem.empty()) problem = CheckDrawing(run, setters, spans, prepared.initial, final);
  if (problem.empty()) problem = CheckPositionSum(setters, prepared.initial, final);
  if (problem.empty() && s.recording)
    problem = CheckRecordingOf(run, s, prepared.recordRoot / RecordsFolder, firstFrameworkThread);
  if (!problem.empty()) return fail(problem + "\n" + scheduler.Threads());
  return outcome;
}

}  // namespace

Explorer::Explorer() = default;
Explorer::~Explorer() = default;

ScheduleOutcome Explorer::RunSchedule(const Scenario& s, const Options& options, uint64_t seed) {
  // A patched process is made for its one schedule unless its patch is named.
  if ((options.prepare && options.prepareKey.empty()) || !options.snapshot) {
    std::unique_ptr<Prepared> prepared = Prepare(s, options);
    return RunPrepared(*prepared, s, options, seed);
  }
  // A recording's snapshot is taken before the attachment, which opens the
  // recording's file: each schedule attaches and writes a file of its own.
  if (!kept_ || kept_->key != PreparedKey(s, options)) {
    kept_.reset();
    kept_ = Prepare(s, options, s.recording);
    if (kept_->failure.empty()) {
      kept_->snapshot = kept_->process->Save();
      kept_->savedRun = *kept_->run;
    }
  } else if (kept_->used && kept_->snapshot) {
    kept_->process->Restore(*kept_->snapshot);
    *kept_->run = kept_->savedRun;
  }
  kept_->used = true;
  if (s.recording && kept_->snapshot) {
    // The restore closed the last schedule's file; its bytes stay on disk.
    EmptyRecordsFolder(kept_->recordRoot);
    const sim::WorldScope scope(kept_->world);
    kept_->failure = StartCooperatively(*kept_, s, options);
  }
  return RunPrepared(*kept_, s, options, seed);
}

}  // namespace explore
