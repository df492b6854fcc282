// The player account actions (every catalog action named "account-..."):
// the account status, the Patreon sign-in through the distribution service
// (start, poll, cancel), sign-out, purchases and one order, switching to the
// cloud catalog, and opening a subscription checkout. account.lock in the
// data folder lets one account action run at a time, across processes too;
// a second one is refused at once, never queued.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json reply, store::run_account_action(data_dir, "account-status", request));
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/browser_links.h"
#include "store/player_session.h"
#include "store/service_client.h"

namespace kvn::store {

namespace fs = std::filesystem;

// The shipped launcher uses the defaults; tests point the service at their
// local server, the protection at their own key and the browser at a recorder.
struct AccountConfig {
  ServiceConfig service;
  SessionOptions session;
  LinkConfig links;
};

inline constexpr std::string_view kAccountLockFile = "account.lock";

[[nodiscard]] Result<nlohmann::json> run_account_action(const fs::path& data_dir, std::string_view action,
                                                        const nlohmann::json& request,
                                                        const AccountConfig& config = {});

}  // namespace kvn::store
