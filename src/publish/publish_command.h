#pragma once

#include "platform/expected.h"
#include "publish/publication.h"

#include <string>
#include <variant>
#include <vector>

namespace quarzel {

// The publisher's exit statuses.
inline constexpr int PUBLISH_OK = 0;
inline constexpr int PUBLISH_FAILED = 1;
inline constexpr int PUBLISH_USAGE = 2;

// What the command line asks for: help, or a publication.
struct PublishHelp
{
};
using PublishCommand = std::variant<PublishHelp, PublishRequest>;

// Reads the arguments after the program's name; a usage error gives its one line.
Expected<PublishCommand> parse_publish_command(const std::vector<std::string>& args);

// The whole program: reads the command line and the key, plans the publication and writes it,
// saying what it did (or, in one line, why not). Returns the exit status.
int publish_main(int argc, char** argv);

} // namespace quarzel
