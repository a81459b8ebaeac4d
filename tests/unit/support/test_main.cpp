#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>

// GoogleTest's own main, but a worker started afresh (on Windows a worker is this executable
// started again, its task in a pipe) must not run the whole suite once more: the tests' workers
// are fork-made, so none may come here.
int main(int argc, char** argv)
{
  if (quarzel::platform::take_worker_payload()) {
    std::fputs("unit_tests was started as a worker; its tests start no such worker\n", stderr);
    return 125;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
