/*
 * Keeps the emulated critical sections in a map from address to native twin, owner and count. Init
 * makes an entry, Take and Release move its count up and down for one thread, and HeldBy and Owner
 * read the same fields. A count of zero means free whatever the owner field still says.
 */
#include "runner/system/lock_table.h"

namespace runner {

bool LockTable::Init(uint32_t section, bool withSpin, uint32_t spin) {
  Lock& lock = locks_[section];
  lock.native = std::make_shared<OsLock>();
  lock.owner = -1;
  lock.count = 0;
  if (!withSpin) {
    OsInitLock(lock.native.get());
    return true;
  }
  if (OsInitLockWithSpin(lock.native.get(), spin)) return true;
  // The entry was added before the platform was asked, so a refusal removes it; a later Take then
  // answers Unknown.
  locks_.erase(section);
  return false;
}

LockTable::Enter LockTable::Take(uint32_t section, int thread) {
  auto found = locks_.find(section);
  if (found == locks_.end()) return Enter::Unknown;
  Lock& lock = found->second;
  if (lock.count > 0 && lock.owner != thread) return Enter::HeldByOther;
  lock.owner = thread;
  ++lock.count;
  return Enter::Taken;
}

LockTable::Leave LockTable::Release(uint32_t section, int thread) {
  auto found = locks_.find(section);
  if (found == locks_.end() || found->second.count == 0 || found->second.owner != thread)
    return Leave::NotHeld;
  return --found->second.count == 0 ? Leave::Freed : Leave::StillHeld;
}

std::vector<uint32_t> LockTable::HeldBy(int thread) const {
  std::vector<uint32_t> held;
  for (const auto& [section, lock] : locks_)
    if (lock.count > 0 && lock.owner == thread) held.push_back(section);
  return held;
}

int LockTable::Owner(uint32_t section) const {
  auto found = locks_.find(section);
  return found == locks_.end() || found->second.count == 0 ? -1 : found->second.owner;
}

}  // namespace runner
