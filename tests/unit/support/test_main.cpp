#include "support/worker_tasks.h"

#include <gtest/gtest.h>

// GoogleTest's own main, but a worker started afresh (on Windows a worker is this executable
// started again, its task in a pipe) runs its task instead of the whole suite once more.
int main(int argc, char** argv)
{
  if (const auto status = quarzel::test::run_worker_task_started_afresh()) {
    return *status;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
