#pragma once

namespace quarzel {

// The main entry: the start-up sequence, then the command under the settings that start-up
// computed (parses argv, answers the early questions, selects one launch strategy). A failure that
// ends the run is caught here, once, and printed (and logged, once the launch is under way).
// Returns the exit status.
int main_entry(int argc, char** argv);

} // namespace quarzel
