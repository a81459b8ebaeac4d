#pragma once

#include "repository/body_buffer.h"
#include "repository/http_client.h"
#include "repository/progress_bar.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarzel {

// The progress bar's length when the response announces no size.
inline constexpr std::uint64_t DEFAULT_PROGRESS_LENGTH = 20971520;

// The signature body (whatever the response status), or nothing after an error log line when the
// request got no response.
std::optional<std::string> fetch_signature(const std::string& url, const ProxyMap& proxies);

// The package body, streamed into memory in pieces and bounded by `max_size` (the memory it takes
// included). With `bar_version`
// the progress bar "Installing version: <version>" is opened in `bar` before the first piece and
// left open for the caller to close. Throws RequestError when the request or its stream fails, when the
// announced size exceeds `max_size`, or (with the bar) when "Content-Length" is not a whole number.
BodyBuffer fetch_package(const std::string& url,
                         const ProxyMap& proxies,
                         std::uint64_t max_size,
                         const std::optional<std::string>& bar_version,
                         std::optional<ProgressBar>& bar);

} // namespace quarzel
