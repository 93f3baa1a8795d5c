// Checks that need a fresh process of the test program, where the module's
// one-time state (lookups, copies, counters taken on first use) is not taken
// yet: run them inside EXPECT_IN_FRESH_PROCESS. Expectations inside count as
// usual; their failures are printed to standard error and end the process
// with 1, so the death test reports them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace fresh {

[[noreturn]] inline void EndProcess() {
  const testing::TestResult* result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed())
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                   part.line_number(), part.message());
  }
  std::fflush(nullptr);
  std::_Exit(result->Failed() ? 1 : 0);
}

}  // namespace fresh

#define EXPECT_IN_FRESH_PROCESS(statement) \
  EXPECT_EXIT(                             \
      {                                    \
        statement;                         \
        fresh::EndProcess();               \
      },                                   \
      testing::ExitedWithCode(0), "")
