#pragma once

#include "repository/http_client.h"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace quarzel {

// What a finished transfer left to go on.
struct TransferOutcome
{
  CURLcode code = CURLE_OK;
  std::string url;        // the last URL asked for (after redirects)
  std::string error_text; // libcurl's description
  long os_error = 0;      // the system's error number of a failed connect
  long connect_code = 0;  // the proxy's answer to a tunnel request, 0 when none was made
};

// The hint for a request that got no response (an empty text when the cause is not one the user
// can be told about), and the cause it names.
struct Diagnosis
{
  std::string hint;
  std::optional<FailureCause> cause;
};

// Diagnoses a request that got no response. A certificate the server was not trusted for is
// looked at with one more handshake (presented_certificate).
Diagnosis failure_hint_for(const TransferOutcome& outcome, const HttpRequest& request);

// The hint for a request to `url` (at the mirror `mirror`, as HttpRequest::mirror) that failed in
// a way no other hint names, `why` being the failure's description.
std::string request_failed_hint(const std::string& url, const std::string& why, const std::string& mirror);

// The hint for a response with an error status (400 and up), or an empty text.
std::string status_hint_for(long status, const std::string& url, const HttpRequest& request);

} // namespace quarzel
