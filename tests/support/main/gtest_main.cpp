// The main of every GoogleTest program: each test starts from the global state the one before
// it started from (tests/support/global_state.h).
#include <gtest/gtest.h>

#include "tests/support/global_state.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testsupport::isolate_every_test();
  return RUN_ALL_TESTS();
}
