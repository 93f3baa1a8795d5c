// The lock table on its own: who holds each critical section and what a
// refused enter or leave says, step by step.
#include "runner/system/lock_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using runner::LockTable;

// The test sets up A and B before the steps; Unset is left out on purpose, for the calls on an
// unknown section.
constexpr uint32_t A = 0x1000, B = 0x2000, Unset = 0x3000;

// One call on the table and what it answers: an enter (Take), a leave
// (Release) or a delete, by thread.
struct Step {
  enum class Call { Take, Release, Delete } call;
  uint32_t section;
  int thread;
  // Held as an int because Enter and Leave are separate enum types; the kind of call decides which
  // one it stands for.
  int answer;  // the Enter or Leave value; unused for Delete
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  // Thread number, or -1 when A is free or deleted; 0 is a real thread.
  int ownerOfA;                   // after the steps
  // In ascending order of address, not of taking: thread 1 takes B and then A, and {A, B} is
  // expected.
  std::vector<uint32_t> heldBy1;  // after the steps
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int Taken = static_cast<int>(LockTable::Enter::Taken);
constexpr int Unknown = static_cast<int>(LockTable::Enter::Unknown);
constexpr int HeldByOther = static_cast<int>(LockTable::Enter::HeldByOther);
constexpr int StillHeld = static_cast<int>(LockTable::Leave::StillHeld);
constexpr int Freed = static_cast<int>(LockTable::Leave::Freed);
constexpr int NotHeld = static_cast<int>(LockTable::Leave::NotHeld);
constexpr auto Take = Step::Call::Take;
constexpr auto Release = Step::Call::Release;
constexpr auto Delete = Step::Call::Delete;

class Locks : public testing::TestWithParam<Case> {};

TEST_P(Locks, AnswerEachCall) {
  const Case& c = GetParam();
  // A new table for each case, so no lock held at the end of one reaches the next.
  LockTable locks;
  ASSERT_TRUE(locks.Init(A, false, 0));
  ASSERT_TRUE(locks.Init(B, true, 4000));
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    // Delete gives no answer to compare, so its effect shows in later steps and in the final
    // owner.
    if (s.call == Delete) {
      locks.Delete(s.section);
      continue;
    }
    const int answer = s.call == Take ? static_cast<int>(locks.Take(s.section, s.thread))
                                      : static_cast<int>(locks.Release(s.section, s.thread));
    EXPECT_EQ(answer, s.answer) << "step " << i;
  }
  EXPECT_EQ(locks.Owner(A), c.ownerOfA);
  EXPECT_EQ(locks.HeldBy(1), c.heldBy1);
}

// Taking is counted for each thread: after two takes, one leave answers StillHeld and thread 1
// remains the owner. Deleting a held section drops its owner, even when another thread deletes it.
INSTANTIATE_TEST_SUITE_P(
    Table, Locks,
    testing::Values(
        Case{"taken and freed", {{Take, A, 1, Taken}, {Release, A, 1, Freed}}, -1, {}},
        Case{"taken twice, left once",
             {{Take, A, 1, Taken}, {Take, A, 1, Taken}, {Release, A, 1, StillHeld}},
             1,
             {A}},
        Case{"held by another", {{Take, A, 0, Taken}, {Take, A, 1, HeldByOther}}, 0, {}},
        Case{"left by another",
             {{Take, A, 0, Taken}, {Release, A, 1, NotHeld}, {Release, A, 0, Freed}},
             -1,
             {}},
        Case{"left when free", {{Release, B, 1, NotHeld}}, -1, {}},
        Case{"never set up", {{Take, Unset, 1, Unknown}, {Release, Unset, 1, NotHeld}}, -1, {}},
        Case{"deleted while held",
             {{Take, A, 1, Taken}, {Delete, A, 0, 0}, {Take, A, 1, Unknown}},
             -1,
             {}},
        Case{"two locks held", {{Take, B, 1, Taken}, {Take, A, 1, Taken}}, 1, {A, B}}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "taken twice, left once"
      // becomes "taken_twice__left_once".
      for (char& ch : name)
        if (ch == ' ' || ch == ',') ch = '_';
      return name;
    });

}  // namespace
