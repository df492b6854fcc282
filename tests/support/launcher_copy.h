// A copy of the built launcher in a test's own folder, for tests that need
// the executable somewhere else (a library folder settled beside it, a
// start with no window module). The window module goes with it, as it does
// wherever the launcher is installed.
#pragma once

#include <filesystem>

namespace kvn::test {

enum class WindowModule { copied, left_out };

// Copies korvane-launcher (and, unless left out, its window module when
// the build has one) into the folder; returns the copy's path.
std::filesystem::path copy_launcher(const std::filesystem::path& folder, WindowModule module = WindowModule::copied);

}  // namespace kvn::test
