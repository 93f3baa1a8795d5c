// Schedule exploration of the shipped DLL: a scenario plays the engine
// with several emulated threads at once (the render thread presenting
// frames, the module's hook worker, a host thread replacing the screen
// method or the screen bitmap, framework threads calling setters), a
// strategy chooses the interleaving from a seed, and each schedule is
// checked:
//   - no fault, no deadlock, no lock misuse (and so no endless recursion
//     through two copies of the module's hook);
//   - every frame reaches exactly one host method, never one replaced
//     before the frame began; once a whole worker pass has run after the
//     last replacement, every frame goes through the module's hook to the
//     newest method; with several copies of the module, each such frame is
//     transformed by every copy once their workers have gone round;
//   - every frame's drawing arguments are those of some serialisation of
//     the setter calls, consistent with the calls' overlap with the frame
//     (the native build computes the allowed outcomes);
//   - relative position requests sum exactly;
//   - with recording on, the recording holds every call and every frame
//     once, in order per thread, with the values drawn, or counts it lost;
//   - in a start-up, no call made after the attachment ended, or after
//     CheckEngineVersion reported it, is refused as not ready.
//   - two first users of a one-time lookup: one lookup of the timed
//     message routine, every box shown through it, every heap call on
//     the main heap's copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/preempt/scheduler.h"

namespace explore {

struct Scenario {
  std::string name;
  int frames = 30;
  uint32_t framePeriodMs = 10;
  // The host's replacements, at simulated times: a new screen method in
  // the current bitmap's slot, or a new screen bitmap with a new method.
  struct Replacement {
    uint32_t atMs;
    bool newBitmap;
  };
  std::vector<Replacement> replacements;
  // Each replacement, once due, waits for a frame under way and lands
  // inside it (a graphics-mode change in the middle of a frame).
  bool midFrame = false;
  // Any of the eight setters, with its own arguments in order: the mode
  // (SetScreenOptionFlags: the flag request), the timer (the option request;
  // SetScreenResetTimer takes the timer alone; the focus-speed setters
  // take none), then the values.
  struct SetterCall {
    uint32_t atMs;
    std::string name;
    int32_t mode;
    int32_t timer;
    double a;  // first value argument
    double b;  // SetScreenPosition: horizontal offset
  };
  std::vector<std::vector<SetterCall>> frameworkThreads;  // one or two
  // Copies of the module in the process (two content packs each shipping
  // it): each attaches, each has its hook worker.
  int copies = 1;
  // The loader's process attach runs on the render thread under the
  // scheduler, before its frames, with the framework already calling: the
  // worker starts when the attachment queues it. Besides the setters, the
  // framework threads may call CheckEngineVersion and CheckModuleVersion
  // (mode, then the required major version in timer), and a setter through
  // the functions table ("table:" before its name). The snapshot the
  // schedules start from is taken before the attachment.
  bool startup = false;
  // The first frames run in the schedule: the process is attached and the
  // worker has made its first pass, but no frame has made the module's
  // buffer or set the record's started bit yet.
  bool firstFrames = false;
  // The module's file name lies in a folder of the exploration's own with
  // a records folder beside it: the setters and frames fill the recording's
  // ring, the worker drains it, and a last thread waits for two worker
  // passes after everything so that the file holds it all. The snapshot
  // is taken before the attachment: each schedule finds the records folder
  // empty (files on the disk are outside the snapshot) and attaches, so
  // that the module makes the schedule's own file.
  bool recording = false;
  // Calls of the module's own routines that look something up once, on
  // their first use (they are not exported: called at their symbols'
  // addresses), each thread's in order: a timed message box, whose
  // routine is looked up once, and a MemoryHandler size query, which
  // copies the main heap once. The prepared process has both one-time
  // initialisations as at load, so that these calls are the first.
  enum class FirstUse { TimedMessage, HeapSize };
  std::vector<std::vector<FirstUse>> firstUseThreads;
};

const std::vector<Scenario>& Scenarios();
const Scenario* FindScenario(const std::string& name);

// How a schedule chooses the next thread: uniformly at random points, or
// probabilistic concurrency testing (PCT).
enum class Strategy { Uniform, Pct };
// What PCT counts its change points in: events (the stand-in calls and the
// accesses of shared words) or instructions.
// stores: only the writes of shared words, so that the change points fall
// between two stores whose order another thread may see.
enum class PctSteps { Events, Instructions, Stores };
std::string_view StrategyName(Strategy strategy);
std::string_view PctStepsName(PctSteps steps);
std::optional<Strategy> ParseStrategy(std::string_view name);
std::optional<PctSteps> ParsePctSteps(std::string_view name);

struct Options {
  std::string dllPath;
  std::string copyPath;  // further copies of the module (empty: dllPath's bytes)
  Strategy strategy = Strategy::Uniform;
  uint64_t meanRun = 40;   // uniform: mean instructions between preemptions
  int depth = 2;           // pct: bug depth
  uint64_t pctLength = 0;  // pct: steps of a run (0: measured first)
  PctSteps pctSteps = PctSteps::Events;
  bool keepTrace = false;
  bool countEvents = false;  // counts events under any strategy (measures PCT's length)
  // pct with events: only accesses of these words are events (empty: every
  // access above the stacks); see PreparePct.
  std::vector<uint32_t> sharedWords;
  bool trackSharing = false;  // fills ScheduleOutcome::sharedWords and readThenWriteStores
  // A plain load of a shared word followed closely by a store to it is a
  // point where a schedule may switch, before the store: the stores are
  // found by a first schedule (PreparePct) and kept in pauseStores.
  bool readThenWrite = true;
  std::vector<uint32_t> pauseStores;
  // Runs on the loaded process before anything else (a test's patch). A
  // patched process is made anew for each schedule unless prepareKey names
  // the patch, when its snapshot is kept like any other.
  std::function<void(runner::Process&)> prepare;
  std::string prepareKey;
  // Each schedule starts in a fork of one process prepared for the scenario
  // (loaded, attached, past its first frame; a start-up and a recording
  // before the attachment) instead of a new load.
  bool snapshot = true;
  // Each schedule draws how long code takes and how late each sleep ends
  // (Scheduler::DrawTimes); off, time moves only when every thread waits.
  bool drawTimes = true;
  // Each unlocked compare-and-swap of the image runs as a read and a write
  // that other threads can come between (Preemption::SplitUnlocked).
  bool splitUnlocked = true;
};

struct ScheduleOutcome {
  bool ok = true;
  std::string report;  // what failed, with the threads' state
  uint64_t instructions = 0;
  uint64_t events = 0;  // counted only when the strategy counts them
  uint64_t decisions = 0;
  uint64_t traceHash = 0;
  std::vector<uint32_t> sharedWords;            // when trackSharing
  std::vector<uint32_t> readThenWriteStores;    // when trackSharing
  std::vector<runner::Scheduler::Slice> trace;  // when keepTrace
};

struct Prepared;

// Runs schedules. One process prepared for a scenario and its options is
// kept while the schedules are of them, each schedule after the first
// starting from its snapshot, simulated world and all.
class Explorer {
 public:
  Explorer();
  ~Explorer();
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;
  // Runs one schedule of the scenario with the seed. Throws
  // std::runtime_error when the DLL cannot be loaded.
  ScheduleOutcome RunSchedule(const Scenario& scenario, const Options& options, uint64_t seed);

 private:
  std::unique_ptr<Prepared> kept_;
};

// The seed of the i-th schedule of an exploration from base.
uint64_t ScheduleSeed(uint64_t base, uint64_t index);

// Fits the strategy to the scenario. A first uniform schedule records which
// words the threads share (two threads touch, one writes; or the host
// writes) and which stores to them follow a load of the same word
// (pauseStores, with readThenWrite). Counted in events or stores, only
// accesses of those words are PCT's steps from then on: the change points
// fall where another thread can see the difference. A second schedule
// measures the run's length in those steps, when pctLength is 0.
void PreparePct(const Scenario& scenario, Options& options);

// The command line that replays one schedule.
std::string ReplayCommand(const Scenario& scenario, const Options& options, uint64_t seed);

}  // namespace explore
