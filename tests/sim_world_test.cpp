// Worlds of the simulated platform: a save brings back what a run changed,
// handles and host memory alike, and a save's blocks are given back to the
// host once no world holds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sim/sim.h"

namespace {

// What a test can see of the current world through the seam and the controls.
struct View {
  std::vector<std::string> boxes;
  std::vector<std::string> events;
  OsEvent named = nullptr;
  OsModule user32 = nullptr;
  OsModule extra = nullptr;
  OsRoutine routine = nullptr;
  std::vector<size_t> sizes;  // of the blocks looked at, SIZE_MAX when unknown
  size_t localBlocks = 0;
  uint64_t allocations = 0;
  int locks = 0;
  bool operator==(const View&) const = default;
};

View Look(OsHeap heap, const std::vector<void*>& blocks) {
  View v;
  for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) v.boxes.push_back(box.text);
  for (const sim::EventRecord& event : sim::EventsCreated()) v.events.push_back(event.name);
  v.named = OsOpenEvent("first");
  v.user32 = OsGetModuleHandle("user32.dll");
  v.extra = OsGetModuleHandle("extra.dll");
  if (v.extra) v.routine = OsGetProcAddress(v.extra, "Routine");
  for (void* block : blocks) v.sizes.push_back(OsHeapSize(heap, 0, block));
  v.localBlocks = sim::LocalBlocksHeld();
  v.allocations = sim::AllocationCount();
  v.locks = static_cast<int>(sim::LocksInitialised().size());
  return v;
}

void Routine() {}

TEST(SimWorld, ARestoredSaveIsTheWorldAsSaved) {
  auto world = std::make_shared<sim::World>();
  const sim::WorldScope scope(world);
  const OsHeap heap = OsHeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  void* kept = OsHeapAlloc(heap, 0, 24);
  void* freed = OsHeapAlloc(heap, 0, 40);
  void* moved = OsHeapAlloc(heap, 0, 8);
  std::memset(moved, 0x5A, 8);
  void* local = OsLocalAlloc(0, 16);
  ASSERT_TRUE(kept && freed && moved && local);
  OsCreateEvent(1, 0, "first");
  OsMessageBox(nullptr, "before", "caption", 0);
  OsLock lock;
  OsInitLock(&lock);

  const sim::World save = *world;
  const std::vector<void*> blocks = {kept, freed, moved};
  const View saved = Look(heap, blocks);

  // The run: blocks freed, moved and made, kernel objects, a module, a box.
  ASSERT_EQ(OsHeapFree(heap, 0, freed), 1);
  void* grown = OsHeapReAlloc(heap, 0, moved, 4096);
  ASSERT_NE(grown, nullptr);
  std::vector<void*> made;
  for (int i = 0; i < 8; ++i) made.push_back(OsHeapAlloc(heap, 0, 100));
  EXPECT_EQ(OsLocalFree(local), nullptr);
  OsLocalAlloc(0, 32);
  OsCreateEvent(0, 0, "second");
  sim::ClearEvents();
  const OsModule extra = sim::AddModule("Extra.dll");
  sim::AddRoutine(extra, "Routine", reinterpret_cast<void*>(&Routine));
  sim::RemoveModule("user32.dll");
  OsMessageBox(nullptr, "after", "caption", 0);
  OsLock other;
  OsInitLock(&other);
  EXPECT_NE(Look(heap, blocks), saved);

  *world = save;
  EXPECT_EQ(Look(heap, blocks), saved);
  // The same handles as before the run, and the saved blocks' memory is
  // the host's still: the moved one holds what it held.
  EXPECT_EQ(OsOpenEvent("first"), saved.named);
  EXPECT_EQ(OsOpenEvent("second"), nullptr);
  EXPECT_EQ(OsGetModuleHandle("user32.dll"), saved.user32);
  for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(OsHeapSize(heap, 0, made[i]), SIZE_MAX);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char*>(moved)[i], 0x5A);
  std::memset(freed, 0, 40);
  EXPECT_EQ(OsHeapFree(heap, 0, freed), 1);
  EXPECT_EQ(OsLocalFree(local), nullptr);
}

// Blocks made after a save go back to the host at the restore, and the
// save's own blocks once the save and the world are gone: the count of host
// blocks stays put over many restores.
TEST(SimWorld, RestoresHoldNoMoreBlocksThanTheSave) {
  const size_t before = sim::HostBlocksHeld();
  {
    auto world = std::make_shared<sim::World>();
    const sim::WorldScope scope(world);
    const OsHeap heap = OsHeapCreate(0, 0, 0);
    void* saved = OsHeapAlloc(heap, 0, 64);
    void* local = OsLocalAlloc(0, 64);
    const sim::World save = *world;
    const size_t held = sim::HostBlocksHeld();
    EXPECT_EQ(held, before + 2);
    for (int round = 0; round < 2000; ++round) {
      for (int i = 0; i < 5; ++i) OsHeapAlloc(heap, 0, 256);
      OsLocalAlloc(0, 32);
      OsHeapFree(heap, 0, saved);
      OsLocalFree(local);
      void* grown = OsHeapReAlloc(heap, 0, OsHeapAlloc(heap, 0, 8), 512);
      ASSERT_NE(grown, nullptr);
      *world = save;
      ASSERT_EQ(sim::HostBlocksHeld(), held) << "round " << round;
    }
  }
  EXPECT_EQ(sim::HostBlocksHeld(), before);
}

// A block no save holds grows in place or moves with its contents; one a
// save holds is copied, and the save's stays as it was.
TEST(SimWorld, AReAllocationLeavesTheSavesBlockAsItWas) {
  auto world = std::make_shared<sim::World>();
  const sim::WorldScope scope(world);
  const OsHeap heap = OsHeapCreate(0, 0, 0);
  auto* block = static_cast<unsigned char*>(OsHeapAlloc(heap, 0, 16));
  std::memset(block, 7, 16);
  auto* unshared = static_cast<unsigned char*>(OsHeapReAlloc(heap, 0, block, 32));
  ASSERT_NE(unshared, nullptr);
  EXPECT_EQ(unshared[15], 7);
  const sim::World save = *world;
  auto* copy = static_cast<unsigned char*>(OsHeapReAlloc(heap, OS_HEAP_ZERO_MEMORY, unshared, 64));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, unshared);
  EXPECT_EQ(copy[15], 7);
  EXPECT_EQ(copy[40], 0);
  std::memset(copy, 9, 64);
  EXPECT_EQ(OsHeapSize(heap, 0, unshared), SIZE_MAX);
  *world = save;
  EXPECT_EQ(OsHeapSize(heap, 0, unshared), 32u);
  EXPECT_EQ(OsHeapSize(heap, 0, copy), SIZE_MAX);
  EXPECT_EQ(unshared[15], 7);
}

// A file a save holds stays open for it after the run closed it.
TEST(SimWorld, AFileClosedAfterASaveIsOpenAgainAtTheRestore) {
  auto world = std::make_shared<sim::World>();
  const sim::WorldScope scope(world);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("quorvel-world-" + std::to_string(getpid()) + ".txt"))
                               .string();
  std::filesystem::remove(path);
  const OsFile file = OsCreateNewFile(path.c_str());
  ASSERT_NE(file, nullptr);
  {
    const sim::World save = *world;
    EXPECT_EQ(OsCloseFile(file), 1);
    EXPECT_EQ(sim::FilesOpen(), 0);
    *world = save;
    EXPECT_EQ(sim::FilesOpen(), 1);
    uint32_t written = 0;
    EXPECT_EQ(OsWriteFile(file, "abc", 3, &written), 1);
    EXPECT_EQ(written, 3u);
  }
  EXPECT_EQ(OsCloseFile(file), 1);
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  std::filesystem::remove(path);
}

// The seam acts on the current world only; the first is current again after.
TEST(SimWorld, AScopeMakesItsWorldCurrentForItsLife) {
  sim::Reset();
  const std::shared_ptr<sim::World> first = sim::CurrentWorld();
  sim::AddModule("outside.dll");
  {
    auto world = std::make_shared<sim::World>();
    const sim::WorldScope scope(world);
    EXPECT_EQ(sim::CurrentWorld(), world);
    EXPECT_EQ(OsGetModuleHandle("outside.dll"), nullptr);
    EXPECT_NE(OsGetModuleHandle("user32.dll"), nullptr);
    sim::AddModule("inside.dll");
  }
  EXPECT_EQ(sim::CurrentWorld(), first);
  EXPECT_NE(OsGetModuleHandle("outside.dll"), nullptr);
  EXPECT_EQ(OsGetModuleHandle("inside.dll"), nullptr);
  sim::Reset();
}

// Threads allocate and free on the current world while another saves and
// restores it (run under TSan by the thread preset); once a save from
// before is restored, no block of theirs is left with the host.
TEST(SimWorld, ASaveMayBeTakenWhileThreadsUseTheWorld) {
  const size_t before = sim::HostBlocksHeld();
  auto world = std::make_shared<sim::World>();
  const sim::WorldScope scope(world);
  const OsHeap heap = OsHeapCreate(0, 0, 0);
  const sim::World empty = *world;
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        void* block = OsHeapAlloc(heap, 0, 48);
        OsLocalAlloc(0, 16);
        if (block) ++made;
        OsHeapFree(heap, 0, block);
      }
    });
  while (made.load() < 1000) {
    const sim::World save = *world;
    *world = save;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(sim::LocalBlocksHeld(), 0u);
  *world = empty;
  EXPECT_EQ(sim::HostBlocksHeld(), before);
}

}  // namespace
