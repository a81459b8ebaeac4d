#pragma once

#include "launcher/settings.h"

#include <string>
#include <vector>

namespace quarzel {

// The command entry under the settings that start-up computed: parses argv, answers the early
// questions, selects one launch strategy. Returns the process's exit status.
int run(const Settings& settings, std::vector<std::string> argv);

// The main entry: the start-up sequence, then run(). Returns the exit status.
int main_entry(int argc, char** argv);

} // namespace quarzel
