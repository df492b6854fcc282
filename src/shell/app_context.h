// The application's fixed configuration, put together once at start-up
// into one value that the shell reads: identity, the one window, the
// updater's settings, the page's command permissions, the window icon and
// the embedded page. Nothing in it is read from a file or the environment:
// the values are the built-in ones (builtin/values.h, the version from the
// build's project version).
//
//   KVN_ASSIGN_OR_RETURN(ApplicationContext context, generate_app_context(frontend_assets()));
//   run_shell(context, handler, options);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "shell/allow_list.h"
#include "shell/assets.h"

namespace kvn::shell {

struct MainWindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1200, height = 760;
  int min_width = 900, min_height = 620;
  bool center = true;
  bool decorations = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false, skip_taskbar = false;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowSettings> windows;
  std::string development_url;
  std::string distribution_folder;
  // The page's content security policy, sent with every asset.
  std::string content_security_policy;
  // Plug-in settings by plug-in name ("updater").
  nlohmann::json plugins;
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct AppPackageInfo {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  AppConfiguration configuration;
  AssetProvider assets;
  // 16 by 16 pixels, RGBA, rows top to bottom.
  std::array<std::uint8_t, 16 * 16 * 4> default_window_icon{};
  AppPackageInfo package_info;
  CommandAllowList allow_list;
};

// Product name, version and identifier come from builtin/values.h.
// The page's own origin: the shell's scheme on a fixed host.
inline constexpr const char* kPageScheme = "kvn";
inline constexpr const char* kPageOrigin = "kvn://app";

// Only the page's own origin; images also from data: URLs.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; media-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

Result<SemanticVersion> parse_semantic_version(const std::string& text);

// The 16-pixel form of the brand tile.
std::array<std::uint8_t, 16 * 16 * 4> draw_default_window_icon();

Result<ApplicationContext> generate_app_context(EmbeddedAssetSet assets);

}  // namespace kvn::shell
