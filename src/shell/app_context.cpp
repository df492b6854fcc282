/*
 * Builds the application's context from built-in constants and the given assets: configuration,
 * package details, permissions and a window icon drawn in code. The version text is stored as it
 * stands and also parsed into numbers, and a version that does not parse is the one failure
 * reported here.
 */
#include "shell/app_context.h"

#include <charconv>

#include "builtin/values.h"

namespace kvn::shell {

// Accepts exactly three dot-separated unsigned numbers. "1.4.2" gives 1, 4 and 2, while "1.4",
// "1.4.2-beta", a sign, a space or a number too large for unsigned fails.
Result<SemanticVersion> parse_semantic_version(const std::string& text) {
  SemanticVersion v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return fail("invalid version: " + text);
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return fail("invalid version: " + text);
      ++p;
    }
  }
  if (p != end) return fail("invalid version: " + text);
  return v;
}

std::array<std::uint8_t, 16 * 16 * 4> draw_default_window_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> px{};
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Four bytes a pixel, row by row: x = 15, y = 15 starts at byte 1020, the last pixel of 1024
    // bytes.
    std::size_t i = (static_cast<std::size_t>(y) * 16 + static_cast<std::size_t>(x)) * 4;
    px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  };
  // The initials "KORV" as a 4-column-per-letter row of light grey pixels.
  static const char* letters[] = {
      "#.#.###.##..#.#.",
      "##..#.#.###.#.#.",
      "#.#.###.#.#..#..",
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      if (corner) continue;  // transparent corners: the rounded tile
      set(x, y, 0x10, 0x19, 0x18, 0xff);
      if (x >= 2 && x <= 13 && (y == 3 || y == 12)) set(x, y, 0x34, 0xdf, 0x86, 0xff);
      // Drawn after the background so that it overwrites it. The row test must come first, as it
      // keeps y - 6 within the three letter rows.
      if (y >= 6 && y <= 8 && letters[y - 6][x] == '#') set(x, y, 0xd9, 0xe0, 0xdc, 0xff);
    }
  }
  return px;
}

Result<ApplicationContext> generate_app_context(EmbeddedAssetSet assets) {
  ApplicationContext context;
  AppConfiguration& config = context.configuration;
  config.product_name = std::string(builtin::kProductName);
  config.version = std::string(builtin::kAppVersion);
  config.identifier = std::string(builtin::kAppIdentifier);

  MainWindowSettings window;
  window.title = config.product_name;
  config.windows.push_back(window);

  config.development_url = "http://127.0.0.1:1430/";
  config.distribution_folder = "../frontend/dist";
  config.content_security_policy = kContentSecurityPolicy;
  config.plugins = nlohmann::json::object();
  // The JSON library reads a braced list as an object only when every element is a pair starting
  // with a string. The two endpoints therefore form an array, and the doubled braces make
  // "windows" an object.
  config.plugins["updater"] = {
      {"endpoints", {builtin::kUpdateEndpoints[0], builtin::kUpdateEndpoints[1]}},
      {"pubkey", builtin::kUpdatePublicKey},
      {"windows", {{"installMode", "passive"}}},
  };

  context.assets = AssetProvider(std::move(assets));

  KVN_ASSIGN_OR_RETURN(SemanticVersion version, parse_semantic_version(std::string(builtin::kAppVersion)));
  context.package_info = {.name = std::string(builtin::kProductName),
                          .version = version,
                          .version_text = std::string(builtin::kAppVersion),
                          .authors = "KORVANE",
                          .description = "Desktop launcher for KORVANE releases",
                          .package_name = "vantrel-launcher"};
  context.allow_list = default_allow_list();
  context.default_window_icon = draw_default_window_icon();
  return context;
}

}  // namespace kvn::shell
