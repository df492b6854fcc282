// Stand-ins for what this machine lacks, for discovery tests: a registry
// holding whatever keys a test writes (paths compared ignoring ASCII case,
// as Windows does), a variable table, drives that are temporary folders and
// a process table. Everything else (files, folders) is real.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/text.h"
#include "discovery/discovery_host.h"
#include "discovery/title_update_feed.h"
#include "platform/registry.h"
#include "test_feeds.h"

namespace kvn::test {

class FakeRegistry final : public platform::Registry {
 public:
  using Hive = platform::RegistryHive;
  using View = platform::RegistryView;

  // Creates the key (and its parents as subkeys) and sets a text value.
  void set(Hive hive, View view, const std::string& path, const std::string& name, const std::string& value) {
    key(hive, view, path).values[name] = value;
  }
  // Creates the key without values.
  void add_key(Hive hive, View view, const std::string& path) { key(hive, view, path); }
  // Sets the value in both views of the hive.
  void set_both_views(Hive hive, const std::string& path, const std::string& name, const std::string& value) {
    set(hive, View::bits64, path, name, value);
    set(hive, View::bits32, path, name, value);
  }
  mutable int opens = 0;

  std::unique_ptr<platform::RegistryKey> open(Hive hive, std::string_view path, View view) const override {
    ++opens;
    auto it = keys_.find({hive, view, core::ascii_lower(path)});
    if (it == keys_.end()) return nullptr;
    return std::make_unique<Key>(it->second);
  }

 private:
  struct Data {
    std::map<std::string, std::string> values;
    std::vector<std::string> subkeys;  // in insertion order
  };
  struct Key final : platform::RegistryKey {
    explicit Key(Data d) : data(std::move(d)) {}
    std::optional<std::string> read_text(std::string_view name) const override {
      auto it = data.values.find(std::string(name));
      if (it == data.values.end()) return std::nullopt;
      return it->second;
    }
    std::vector<std::string> subkey_names() const override { return data.subkeys; }
    Data data;
  };

  Data& key(Hive hive, View view, const std::string& path) {
    std::size_t cut = path.rfind('\\');
    if (cut != std::string::npos) {
      Data& parent = key(hive, view, path.substr(0, cut));
      std::string child = path.substr(cut + 1);
      bool known = false;
      for (const auto& s : parent.subkeys) known = known || core::equals_ignore_ascii_case(s, child);
      if (!known) parent.subkeys.push_back(child);
    }
    return keys_[{hive, view, core::ascii_lower(path)}];
  }

  std::map<std::tuple<Hive, View, std::string>, Data> keys_;
};

// A host over fakes: no registry keys, no variables, no drives, no
// processes, an offline feed, and the real steady clock unless replaced.
struct FakeHost {
  FakeRegistry registry;
  std::map<std::string, std::string> env;
  std::vector<platform::Drive> drives;
  std::vector<platform::ProcessEntry> processes;
  bool snapshot_fails = false;
  std::unique_ptr<discovery::TitleUpdateFeed> feed = offline_feed();
  discovery::DiscoveryHost host;

  FakeHost() {
    host.registry = &registry;
    host.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    host.drives = [this] { return drives; };
    host.processes = [this]() -> Result<std::vector<platform::ProcessEntry>> {
      if (snapshot_fails) return fail("no snapshot");
      return processes;
    };
    host.monotonic_now = [] { return std::chrono::steady_clock::now(); };
    host.feed = feed.get();
  }
  FakeHost(const FakeHost&) = delete;

  void add_drive(const std::string& root, platform::DriveType type = platform::DriveType::fixed) {
    drives.push_back({root, type});
  }
};

}  // namespace kvn::test
