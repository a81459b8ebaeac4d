#pragma once

// The types and constants only: the functions come through curl_api(), as the executable does not
// link libcurl (loading it costs most of a launch, which never needs it).
#include <curl/curl.h>

namespace quarzel {

// The libcurl functions the HTTP client uses, bound from the library at run time.
struct CurlApi
{
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  // Variadic, called through a pointer of the variadic type as libcurl's own macro would.
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_escape) easy_escape;
  decltype(&curl_free) free;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
};

// Loads libcurl on the first call (and runs its global initialisation, once, before any handle
// exists); later calls return the same table. Throws Error("Cannot load <library>: <reason>") when
// the library or one of its functions is missing.
const CurlApi& curl_api();

} // namespace quarzel
