// The critical sections of the emulated process, by address: which thread
// holds each and how many times, and a native twin of each that takes the
// simulated platform's record and fault injection. What a refused enter or
// leave comes to (a fault, a wait) is the stand-ins' decision.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace runner {

class LockTable {
 public:
  // A new lock at section, free. With withSpin the platform may refuse it:
  // false, and there is no lock.
  bool Init(uint32_t section, bool withSpin, uint32_t spin);
  void Delete(uint32_t section) { locks_.erase(section); }

  enum class Enter { Taken, Unknown, HeldByOther };
  // Takes the lock for thread (again, when it holds it already).
  Enter Take(uint32_t section, int thread);
  enum class Leave { StillHeld, Freed, NotHeld };
  Leave Release(uint32_t section, int thread);

  std::vector<uint32_t> HeldBy(int thread) const;
  int Owner(uint32_t section) const;  // -1 when free or unknown

  // The locks and who holds each how often, to be put back later: a lock
  // made since is gone again, one deleted since is back with its twin.
  struct Lock {
    std::shared_ptr<OsLock> native;
    int owner = -1;
    int count = 0;
  };
  using Holdings = std::map<uint32_t, Lock>;
  Holdings Holding() const { return locks_; }
  void Restore(const Holdings& holdings) { locks_ = holdings; }

 private:
  std::map<uint32_t, Lock> locks_;
};

}  // namespace runner
