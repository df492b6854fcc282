// Read-only access to the Windows registry, as game discovery needs it: open
// a key of a hive in the 64-bit or the 32-bit view, read a text value, list
// the names of a key's subkeys. Nothing is ever written.
//
// This machine has no registry: system_registry() answers no key at all.
// Tests hand discovery a fake that holds the Steam, game and uninstall keys.
//
//   if (auto key = registry.open(RegistryHive::local_machine, "SOFTWARE\\Valve\\Steam", RegistryView::bits64))
//     if (auto path = key->read_text("InstallPath")) ...
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn::platform {

enum class RegistryHive { local_machine, current_user };
enum class RegistryView { bits64, bits32 };

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // A text value (REG_SZ, REG_EXPAND_SZ as stored, REG_MULTI_SZ with its
  // strings joined by line feeds), trailing NULs dropped, invalid UTF-16
  // replaced. A missing value or one of another type: nothing.
  virtual std::optional<std::string> read_text(std::string_view value_name) const = 0;
  // The names of the subkeys in enumeration order; names that cannot be
  // read are left out.
  virtual std::vector<std::string> subkey_names() const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // The key at `path` (backslash-separated, letter case ignored as Windows
  // does), or nothing when it does not exist or cannot be opened for reading.
  virtual std::unique_ptr<RegistryKey> open(RegistryHive hive, std::string_view path, RegistryView view) const = 0;
};

// The machine's registry (on this machine: one without keys).
const Registry& system_registry();

}  // namespace kvn::platform
