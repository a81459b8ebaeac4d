#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace quarzel {

// Why a bounded read of a regular file failed (platform::read_regular_file with `max_size`), in
// words for a message about `what` ("a key file"): "it is not a regular file", "it is larger than
// 64 KiB, too large for a key file", or the system's reason.
std::string read_failure_text(const std::error_code& failure, std::size_t max_size, std::string_view what);

} // namespace quarzel
