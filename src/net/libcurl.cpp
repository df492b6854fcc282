/*
 * Opens libcurl and keeps a table of its entry points for the whole process. The first call to
 * either public function binds every symbol and runs curl's global setup; both read the same
 * stored result, one its status and the other its pointers. Callers check the status before using
 * the table.
 */
#include "net/libcurl.h"

#include "core/system_library.h"

namespace kvn::net {

namespace {

// Bound and set up together: a library that cannot be set up is as good as
// missing.
BoundTable<Libcurl> bind_and_set_up() {
  static constinit SystemLibrary library(KVN_LIBCURL_FILE);
  BoundTable<Libcurl> bound = bind_table<Libcurl>(library, [](Libcurl& t) {
    return std::vector<FunctionSlot>{
        {&t.global_init, "curl_global_init"}, {&t.easy_init, "curl_easy_init"},
        {&t.easy_cleanup, "curl_easy_cleanup"}, {&t.easy_reset, "curl_easy_reset"},
        {&t.easy_setopt, "curl_easy_setopt"}, {&t.easy_perform, "curl_easy_perform"},
        {&t.easy_getinfo, "curl_easy_getinfo"}, {&t.easy_strerror, "curl_easy_strerror"},
        {&t.easy_escape, "curl_easy_escape"}, {&t.free, "curl_free"},
        {&t.slist_append, "curl_slist_append"}, {&t.slist_free_all, "curl_slist_free_all"},
        {&t.url, "curl_url"}, {&t.url_cleanup, "curl_url_cleanup"},
        {&t.url_get, "curl_url_get"}, {&t.url_set, "curl_url_set"},
        {&t.url_strerror, "curl_url_strerror"}, {&t.share_init, "curl_share_init"},
        {&t.share_setopt, "curl_share_setopt"}};
  });
  // The status is tested first, so global_init is called only through a pointer that was bound.
  if (bound.status && bound.functions.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    bound.status = fail(std::string(KVN_LIBCURL_FILE) + ": global setup failed");
  return bound;
}

const BoundTable<Libcurl>& loaded() {
  // A function-local static is initialised once even when threads race here, and a failure is kept
  // too: nothing retries the load.
  static const BoundTable<Libcurl> once = bind_and_set_up();
  return once;
}

}  // namespace

Status load_libcurl() { return loaded().status; }

const Libcurl& libcurl() { return loaded().functions; }

}  // namespace kvn::net
