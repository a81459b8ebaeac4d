#pragma once

#include "common/options.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quarzel {

// The base URLs of the repository in the order they are tried: repository_base_url, then each
// mirror. A base is named by its position here: 0 is repository_base_url, i the i-th mirror.
std::vector<std::string> repository_base_urls(const Options& options);

// Whether a response of `status` sends its request on to the next base: a server in trouble (5xx)
// always, nothing there (404) for a package or its signature.
bool leaves_base(long status, bool package_or_signature);

// Whether the body of an answer of `status` to a package or signature request is what was asked
// for (2xx): any other answer carries an error page, which is never taken for either.
bool is_success_status(long status);

// Whether another base may serve a package or signature request that got `status` (0: no
// response): a request that got no response, a server in trouble (5xx, or a status worth another
// try still given after the last), nothing there (404). Any other status is the answer.
bool another_base_may_serve(long status);

// What the hints of a request to base `index` name as its mirror (HttpRequest::mirror): nothing
// for repository_base_url, the base without its credentials for a mirror.
std::string mirror_shown(const std::vector<std::string>& bases, std::size_t index);

// Logs that the base at `index` failed (`what`) and the next one is tried.
void log_moving_on(const std::vector<std::string>& bases, std::size_t index, const std::string& what);

} // namespace quarzel
