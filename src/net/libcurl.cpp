#include "net/libcurl.h"

#include "core/system_library.h"

namespace kvn::net {

namespace {

struct Loaded {
  Libcurl api;
  Status status;
};

const Loaded& loaded() {
  static constinit SystemLibrary library(KVN_LIBCURL_FILE);
  static const Loaded once = [] {
    Loaded l;
    Libcurl& a = l.api;
    l.status = bind_functions(library, {
                 {&a.global_init, "curl_global_init"},
                 {&a.easy_init, "curl_easy_init"},
                 {&a.easy_cleanup, "curl_easy_cleanup"},
                 {&a.easy_reset, "curl_easy_reset"},
                 {&a.easy_setopt, "curl_easy_setopt"},
                 {&a.easy_perform, "curl_easy_perform"},
                 {&a.easy_getinfo, "curl_easy_getinfo"},
                 {&a.easy_strerror, "curl_easy_strerror"},
                 {&a.easy_escape, "curl_easy_escape"},
                 {&a.free, "curl_free"},
                 {&a.slist_append, "curl_slist_append"},
                 {&a.slist_free_all, "curl_slist_free_all"},
                 {&a.url, "curl_url"},
                 {&a.url_cleanup, "curl_url_cleanup"},
                 {&a.url_get, "curl_url_get"},
                 {&a.url_set, "curl_url_set"},
                 {&a.url_strerror, "curl_url_strerror"}});
    if (l.status && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      l.status = fail(std::string(KVN_LIBCURL_FILE) + ": global setup failed");
    return l;
  }();
  return once;
}

}  // namespace

Status load_libcurl() { return loaded().status; }

const Libcurl& libcurl() { return loaded().api; }

}  // namespace kvn::net
