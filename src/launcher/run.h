#pragma once

#include <string>
#include <vector>

namespace quarzel {

// The command entry: parses argv, answers the early questions, selects one launch strategy.
// Returns the process's exit status.
int run(std::vector<std::string> argv);

// The main entry: the start-up sequence, then run(). Returns the exit status.
int main_entry(int argc, char** argv);

} // namespace quarzel
