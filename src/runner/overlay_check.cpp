/*
 * Converts Steam overlay readings and changes to JSON and lets the reading decide whether a launch
 * goes on. The check before a launch reads the status, turns it into a record, writes that record
 * and only then looks at the outcome. The record it returns is in the form overlay_state_of
 * understands, and the state from there picks the closing advice of graphics_failure_message. A
 * failed reading is recorded with an "error" key alone, which overlay_state_of answers with
 * unknown.
 */
#include "runner/overlay_check.h"

#include "core/text.h"
#include "runner/journals.h"

namespace kvn::runner {

namespace {

// nlohmann::json throws when it dumps a string that is not valid UTF-8, so a bad path is turned
// into a failed Result here, before it enters a JSON value.
Result<std::string> path_json_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!core::is_valid_utf8(text)) return fail("path contains invalid UTF-8 characters");
  return text;
}

}  // namespace

Result<nlohmann::json> serialize_overlay_status(const prepared::SteamOverlayStatus& status) {
  nlohmann::json out = nlohmann::json::object();
  if (status.account) out["account"] = *status.account;
  out["ambiguousAccount"] = status.ambiguous_account;
  if (status.config) {
    KVN_ASSIGN_OR_RETURN(std::string config, path_json_text(*status.config));
    out["config"] = config;
  }
  if (status.configured) out["configured"] = *status.configured;
  out["enabled"] = status.enabled;
  out["inspectedAccounts"] = status.inspected_accounts;
  KVN_ASSIGN_OR_RETURN(std::string steam, path_json_text(status.steam));
  out["steam"] = steam;
  out["steamRunning"] = status.steam_running;
  return out;
}

// The status after the change is nested under "status" in the same form a plain status query
// gives. An unprintable path at either level fails the whole conversion.
Result<nlohmann::json> serialize_overlay_change(const prepared::SteamOverlayChange& change) {
  nlohmann::json out = nlohmann::json::object();
  if (change.backup) {
    KVN_ASSIGN_OR_RETURN(std::string backup, path_json_text(*change.backup));
    out["backup"] = backup;
  }
  out["changed"] = change.changed;
  if (change.config) {
    KVN_ASSIGN_OR_RETURN(std::string config, path_json_text(*change.config));
    out["config"] = config;
  }
  KVN_ASSIGN_OR_RETURN(nlohmann::json status, serialize_overlay_status(change.status));
  out["status"] = std::move(status);
  return out;
}

Result<nlohmann::json> overlay_status_json(prepared::SteamOverlayStatus status) { return serialize_overlay_status(status); }
Result<nlohmann::json> overlay_change_json(prepared::SteamOverlayChange change) { return serialize_overlay_change(change); }

Result<nlohmann::json> check_steam_overlay_before_launch(const std::filesystem::path& product,
                                                         const std::filesystem::path& game_exe,
                                                         const prepared::SteamHost& host) {
  auto status = prepared::read_steam_overlay_status(game_exe, host);
  nlohmann::json record;
  if (status) {
    KVN_ASSIGN_OR_RETURN(record, serialize_overlay_status(*status));
  } else {
    record = nlohmann::json{{"error", status.error()}};
  }
  // A record that cannot be written ends the launch here too, and its error then takes the place
  // of the reading's own.
  KVN_TRY(write_last_direct_launch(product, "steam-overlay.json", record));
  if (!status)
    return fail("KVN_RUNTIME_OVERLAYCHECK: Не удалось проверить оверлей Steam перед запуском. " + status.error());
  // The status may be dereferenced only now, after the failed reading has returned above. Any
  // advice at all refuses the launch.
  if (auto advice = prepared::steam_overlay_advice(*status))
    return fail(
        "KVN_RUNTIME_OVERLAY: Отключите оверлей Steam только для ZARO 26: Библиотека → OLVO ZARO 26 → Свойства → "
        "Общие → Включить оверлей Steam в игре. Затем нажмите «Играть» снова. " +
        *advice);
  return record;
}

// Gives no text unless the device was lost, so the overlay state alone never produces a message.
// The state only selects the last sentences.
std::optional<std::string> graphics_failure_message(bool device_removed, OverlayState overlay) {
  if (!device_removed) return std::nullopt;
  std::string advice;
  switch (overlay) {
    case OverlayState::on:
      advice = "Отключите оверлей Steam в свойствах ZARO 26 и повторите запуск.";
      break;
    case OverlayState::off:
      advice =
          "В настройках Steam оверлей для ZARO 26 выключен; это не подтверждает отсутствие графических перехватчиков "
          "в игре. Если сбой повторяется, требуется проверка других оверлеев, игры и видеодрайвера.";
      break;
    case OverlayState::unknown:
      advice =
          "Состояние оверлея Steam не удалось подтвердить. Проверьте его в свойствах ZARO 26 и сохраните журнал "
          "запуска для диагностики.";
      break;
  }
  return "KVN_RUNTIME_GRAPHICS: Live Editor сообщил о потере устройства D3D12 (DXGI_ERROR_DEVICE_REMOVED, "
         "0x887A0005). Возможная причина — NVIDIA «Плавное движение» (Smooth Motion). Если у вас видеокарта NVIDIA, "
         "откройте NVIDIA App → Графика → Программные настройки → OLVO ZARO 26 → Параметры драйвера → «Плавное "
         "движение» и выберите «Выкл.», затем запустите мод снова. Состояние этого параметра лаунчер не проверял. "
         "Если параметра нет или ошибка повторяется, передайте журнал запуска поддержке. " +
         advice;
}

OverlayState overlay_state_of(const nlohmann::json& record) {
  if (!record.is_object()) return OverlayState::unknown;
  auto it = record.find("enabled");
  // The type is tested first because get<bool> throws on anything else. {"enabled": false} gives
  // off, while {"enabled": "true"} and {"error": "..."} give unknown.
  if (it == record.end() || !it->is_boolean()) return OverlayState::unknown;
  return it->get<bool>() ? OverlayState::on : OverlayState::off;
}

}  // namespace kvn::runner
