#pragma once

#include "repository/http_client.h"

#include <string_view>

namespace quarzel {

// True when the URL's scheme is file (schemes are case-insensitive).
bool is_file_url(std::string_view url);

// What http_get gives for a file URL ("file:///path", "file://localhost/path", and on Windows
// "file:///C:/path" and "file://server/share/path"), read through the file system: a response of
// status 200 announcing the file's size, delivered as the request asks (whole, or in pieces of at
// most HTTP_PIECE_SIZE, within its body limit), or of status 404 with an empty body when there is
// no such file, as a server answers. A URL that names no file of this machine, anything that is
// not a regular file (a folder, a FIFO, a device), a read error and a file beyond the body limit
// give the failure. The response's and the failure's hints point at the file. Throws Cancelled
// when the request's cancellation is requested between two reads.
HttpResult file_get(const HttpRequest& request);

} // namespace quarzel
