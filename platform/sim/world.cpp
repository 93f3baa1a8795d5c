// Worlds of the simulated platform: the current one, saves and restores,
// and the host memory they share.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/sim/world_state.h"

namespace sim {

namespace {

std::atomic<size_t> hostBlocks{0};

// The current world; the first outlives every thread of the process.
std::shared_ptr<World>& Current() {
  static auto* current = new std::shared_ptr<World>(std::make_shared<World>());
  return *current;
}

}  // namespace

HostBlock::HostBlock(void* memory) : memory(memory) { ++hostBlocks; }
HostBlock::~HostBlock() {
  std::free(memory);
  --hostBlocks;
}

OpenFile::~OpenFile() {
  if (descriptor >= 0) close(descriptor);
}

std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

World::State& Now() { return *Current()->state_; }

World::World() : state_(std::make_unique<State>()) {}

World::World(const World& other) {
  Guard guard(Mutex());
  state_ = std::make_unique<State>(*other.state_);
}

World& World::operator=(const World& other) {
  Guard guard(Mutex());
  if (this != &other) *state_ = *other.state_;
  return *this;
}

World::~World() = default;

std::shared_ptr<World> CurrentWorld() {
  Guard guard(Mutex());
  return Current();
}

WorldScope::WorldScope(std::shared_ptr<World> world) {
  Guard guard(Mutex());
  previous_ = std::exchange(Current(), std::move(world));
}

WorldScope::~WorldScope() {
  Guard guard(Mutex());
  Current() = std::move(previous_);
}

size_t HostBlocksHeld() { return hostBlocks.load(); }

}  // namespace sim
