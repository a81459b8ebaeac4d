/*
 * Loads libcurl at run time and shares its functions as one table. load_curl() binds the table
 * first and then initialises the library, so curl_api() returns only once both have succeeded.
 */
#include "libraries/curl_api.h"

#include "common/build_config.h"
#include "platform/errors.h"
#include "platform/shared_library.h"

namespace quarzel {

namespace {

// The build found the library under this name (its SONAME on Linux).
constexpr const char* k_curl_library = QUARZEL_CURL_RUNTIME_NAME;

CurlApi load_curl()
{
  const platform::SharedLibrary library(k_curl_library);
  CurlApi api{};
  library.bind(api.easy_init, "curl_easy_init");
  library.bind(api.easy_cleanup, "curl_easy_cleanup");
  library.bind(api.easy_setopt, "curl_easy_setopt");
  library.bind(api.easy_getinfo, "curl_easy_getinfo");
  library.bind(api.easy_perform, "curl_easy_perform");
  library.bind(api.easy_strerror, "curl_easy_strerror");
  library.bind(api.easy_escape, "curl_easy_escape");
  library.bind(api.free, "curl_free");
  library.bind(api.slist_append, "curl_slist_append");
  library.bind(api.slist_free_all, "curl_slist_free_all");
  library.bind(api.url, "curl_url");
  library.bind(api.url_cleanup, "curl_url_cleanup");
  library.bind(api.url_set, "curl_url_set");
  library.bind(api.url_get, "curl_url_get");

  // Kept out of CurlApi, so users of the table cannot initialise the library a second time through
  // it.
  decltype(&curl_global_init) global_init = nullptr;
  library.bind(global_init, "curl_global_init");
  const CURLcode code = global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    // The text comes from easy_strerror, which is why the table is bound before this step.
    // Throwing leaves the static in curl_api() unset, so the next call repeats the whole load.
    throw Error(std::string("Cannot initialise ") + k_curl_library + ": " + api.easy_strerror(code));
  }
  return api;
}

} // namespace

const CurlApi& curl_api()
{
  static const CurlApi api = load_curl();
  return api;
}

} // namespace quarzel
