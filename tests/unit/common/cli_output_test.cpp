#include "common/cli_output.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

// A line that, as a progress bar does, leaves the terminal when it is cleared.
class CountedLine : public TransientLine
{
public:
  void clear() override
  {
    ++cleared;
    show_transient_line(nullptr);
  }
  int cleared = 0;
};

TEST(CliOutput, ClearsTheTransientLineBeforeItPrintsOnEitherStream)
{
  for (const bool err : {false, true}) {
    SCOPED_TRACE(err);
    CountedLine line;
    show_transient_line(&line);
    cli_output("first", err);
    cli_output("second", err);
    // Cleared once: gone from the terminal, it is not cleared again until it is drawn again.
    EXPECT_EQ(line.cleared, 1);
  }
}

} // namespace
} // namespace quarzel
