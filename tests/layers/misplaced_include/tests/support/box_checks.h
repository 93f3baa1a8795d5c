// The tests' support lies below the tests that use it.
#pragma once

#include "tests/frame_hook_test.h"
