// libcurl, loaded when the first registry request needs it rather than linked
// into the program: linked, it and the many libraries it pulls in are mapped
// and relocated at the start of every run, whatever the command.
//
// The library is found by its soname alone, the way the dynamic loader finds
// any linked library, and is never unloaded. Its functions keep the types
// <curl/curl.h> declares for them.
#pragma once

#include <curl/curl.h>

#include "core/error.h"

namespace novat::registry {

// The libcurl functions this program calls.
struct CurlLibrary {
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// libcurl, loaded and globally initialised by the first call (from any
// thread); later calls return the same table, or the same failure
// ("load libcurl: <the loader's reason>").
[[nodiscard]] Result<const CurlLibrary*> curl_library();

}  // namespace novat::registry
