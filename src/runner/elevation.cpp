#include "runner/elevation.h"

#include <optional>
#include <vector>

#include "platform/elevation.h"

namespace kvn::runner {

namespace {

class SystemElevation final : public Elevation {
 public:
  bool process_is_elevated() const override { return platform::process_is_elevated(); }
  bool token_is_limited() const override { return platform::token_is_limited(); }
  platform::ElevatedStart start_elevated(const std::filesystem::path& program, const std::string& parameters,
                                         const std::filesystem::path& working_folder, bool hidden,
                                         bool want_process) const override {
    return platform::start_elevated(program, parameters, working_folder, hidden, want_process);
  }
};

}  // namespace

const Elevation& system_elevation() {
  static const SystemElevation elevation;
  return elevation;
}

std::optional<std::string> quoted_parameters(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (arg.find('"') != std::string::npos) return std::nullopt;
    if (!text.empty()) text.push_back(' ');
    text += "\"" + arg + "\"";
  }
  return text;
}

}  // namespace kvn::runner
