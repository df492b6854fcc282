// Opening web pages in the user's default browser, never waiting for it.
// `open_trusted_link` opens an address the distribution service handed out
// (the sign-in page, a subscription checkout) only when it is an https page
// on the membership service's sign-in host; `open_site_link` serves the
// "community-link" action with its two built-in pages.
//
//   KVN_TRY(store::open_trusted_link(reply_url));
//   KVN_ASSIGN_OR_RETURN(nlohmann::json reply, store::open_site_link(request));
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/builtin_settings.h"

namespace kvn::store {

// Starts the browser on an address; any failure means it did not open.
using UrlOpener = std::function<Status(const std::string& address)>;

// The shipped launcher uses the defaults; tests set their own opener.
struct LinkConfig {
  std::string trusted_host = std::string(builtin::kMembershipSignInHost);
  std::string site = std::string(builtin::kProductWebSite);
  std::string membership_page = std::string(builtin::kMembershipPage);
  UrlOpener open;  // empty: the desktop's browser
};

// The address as it would be opened: parsed as an absolute address, https
// only, the host (lower-cased) equal to `trusted_host`, port 443, no user
// name or password; the parser's own serialization, never the raw text.
[[nodiscard]] Result<std::string> trusted_link_address(std::string_view address, std::string_view trusted_host);

// trusted_link_address, then the browser.
[[nodiscard]] Status open_trusted_link(std::string_view address, const LinkConfig& config = {});

// {"opened": true} for the request's "id" "website" or "patreon".
[[nodiscard]] Result<nlohmann::json> open_site_link(const nlohmann::json& request, const LinkConfig& config = {});

}  // namespace kvn::store
