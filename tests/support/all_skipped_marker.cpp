// Linked into every test program that ctest runs a suite at a time: a run
// whose every case was skipped says so in a line ctest looks for, so that
// the suite is reported skipped rather than passed. A run with a failure,
// or with one case that passed, prints nothing.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class AllSkippedMarker : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& run) override {
    if (run.skipped_test_count() > 0 && run.successful_test_count() == 0 &&
        run.failed_test_count() == 0)
      std::printf("every case this run ran was skipped\n");
  }
};

// Appended before main runs the tests: gtest owns and deletes it.
[[maybe_unused]] const bool added = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new AllSkippedMarker);
  return true;
}();

}  // namespace
