// libcurl, opened on first use: an action that never goes online (and
// parses no web address) starts without it and the couple of dozen
// libraries it pulls in. Its global state is set up in the same step.
//
//   KVN_TRY(load_libcurl());
//   CURL* handle = libcurl().easy_init();
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace kvn::net {

// The entry points the launcher uses. easy_setopt and easy_getinfo are the
// library's own variadic functions: arguments go as libcurl documents them
// (long, pointer, function pointer or curl_off_t by option).
struct Libcurl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_escape) easy_escape = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
};

// Opens libcurl and runs its global setup, once per process from any
// thread; later calls give the first outcome (the loader's text on failure).
Status load_libcurl();

// The entry points; only after load_libcurl has succeeded.
const Libcurl& libcurl();

}  // namespace kvn::net
