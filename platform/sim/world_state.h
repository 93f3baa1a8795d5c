// What one simulated system holds, shared by the files of platform/sim only.
//
// A world is a value: copying it is a save. Objects whose address is a
// handle (modules, heaps, events) are kept apart from what they hold, behind
// a shared identity, so that a copy hands out the same handles. Host memory
// (heap and local blocks) and open descriptors are shared by every copy that
// holds them and given back to the host when the last one lets go: a free
// after a save parks the block in the save, a restore drops what the
// restored world does not hold.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/sim/sim.h"

namespace sim {

// The address that stands for a module, heap or event; it holds nothing.
struct Identity {
  char unused = 0;
};

// Host memory of one block, freed with the last world that holds it.
class HostBlock {
 public:
  explicit HostBlock(void* memory);
  ~HostBlock();
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  void* memory;
};

// An open descriptor of a host file, closed with the last world that holds
// it (or at once, by OsCloseFile, when no save holds it).
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor(descriptor) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int descriptor;
};

struct SimModule {
  std::shared_ptr<Identity> handle = std::make_shared<Identity>();
  std::map<std::string, void*> routines;
  std::map<uint16_t, void*> ordinals;
};

struct SimWindow {
  uint32_t processId;
  OsWindow owner;
  bool visible;
};

struct SimEvent {
  std::string name;
};

struct HeapBlock {
  const void* heap;
  size_t bytes;
  std::shared_ptr<HostBlock> memory;
};

struct World::State {
  std::vector<MessageBoxRecord> boxes;
  std::deque<int> answers;
  bool echo = false;
  std::vector<std::pair<OsWindow, SimWindow>> windows;
  uintptr_t nextHandle = 0x10000;
  bool trayAccepts = true;
  std::vector<OsTrayNotice> tray;
  std::vector<ShellRequest> shell;
  intptr_t shellResult = 42;
  std::map<std::string, SimModule> modules;  // by lower-case name
  std::map<std::string, int> lookups;
  std::vector<EventRecord> eventsCreated;
  std::map<std::string, SimEvent*> namedEvents;  // into events
  std::vector<std::shared_ptr<SimEvent>> events;
  std::vector<LockRecord> locks;
  int queued = 0;
  bool runWorkItems = false;
  std::function<void(uint32_t)> sleepObserver;
  std::function<void(uint32_t)> exitObserver;
  std::function<void(const MessageBoxRecord&)> boxObserver;
  uint32_t processId = static_cast<uint32_t>(getpid());
  Faults faults;
  std::vector<std::shared_ptr<Identity>> heaps;  // never destroyed, as on the system
  std::map<void*, HeapBlock> heapBlocks;         // by host address
  std::map<void*, std::shared_ptr<HostBlock>> localBlocks;
  uint64_t allocations = 0;
  std::string moduleFileName;
  bool fixedTime = false;
  OsTime time{};
  std::map<int, std::shared_ptr<OpenFile>> files;  // by descriptor
  int filesCreated = 0;
  std::vector<std::string> createdPaths;

  State() { AddUser32(); }
  void AddUser32();
};

// One lock for every world: the native build's threads share the current one.
std::recursive_mutex& Mutex();
using Guard = std::lock_guard<std::recursive_mutex>;

// The current world's state; only with Mutex() held.
World::State& Now();

}  // namespace sim
