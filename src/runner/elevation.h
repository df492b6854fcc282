// The token questions and the elevated start that a launch session and the
// package runner ask, as one small interface: this machine never runs
// anything elevated, so tests give a fake that answers as a Windows
// administrator's limited token would.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/elevated_start.h"

namespace kvn::runner {

class Elevation {
 public:
  virtual ~Elevation() = default;
  virtual bool process_is_elevated() const = 0;
  // An administrator whose current token is not elevated.
  virtual bool token_is_limited() const = 0;
  virtual platform::ElevatedStart start_elevated(const std::filesystem::path& program, const std::string& parameters,
                                                 const std::filesystem::path& working_folder, bool hidden,
                                                 bool want_process) const = 0;
};

const Elevation& system_elevation();

// Each argument between double quotes, joined by single blanks; none when
// one holds a double quote.
std::optional<std::string> quoted_parameters(const std::vector<std::string>& args);

}  // namespace kvn::runner
