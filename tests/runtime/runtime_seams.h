// Test doubles for the runtime host: a clock that only counts its pauses,
// and file operations that count every move, copy and delete and fail
// (or end the process after) the ones a test names.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "runtime/runtime_host.h"

namespace kvn::test {

class VirtualClock final : public prepared::LaunchClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return start_ + elapsed_; }
  void sleep_for(std::chrono::steady_clock::duration d) const override {
    elapsed_ += d;
    pauses_.push_back(d);
  }
  const std::vector<std::chrono::steady_clock::duration>& pauses() const { return pauses_; }

 private:
  std::chrono::steady_clock::time_point start_{};
  mutable std::chrono::steady_clock::duration elapsed_{};
  mutable std::vector<std::chrono::steady_clock::duration> pauses_;
};

// Counts moves, copies and deletes from 1. A numbered operation in `failing`
// fails without touching anything ("injected failure N"); with `exit_after`
// the process ends abruptly right after that operation took effect.
class CountingFiles final : public runtime::FileOperations {
 public:
  std::set<int> failing;
  int exit_after = 0;
  // Called with the number of an operation just before it is made to fail.
  std::function<void(int)> before_failure;
  // A move that fails with a passing error this many times before it works.
  mutable int busy_moves = 0;
  std::string busy_message = "Device or resource busy (os error 16)";
  mutable int count = 0;
  mutable int busy_answers = 0;
  mutable std::vector<std::string> log;  // "move <to>", "copy <to>", "delete <path>"

  Status write_new_file(const std::filesystem::path& path, std::string_view bytes) const override {
    return real_.write_new_file(path, bytes);
  }
  platform::MoveOutcome move(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    if (busy_moves > 0) {
      --busy_moves;
      ++busy_answers;
      return {platform::MoveOutcome::Result::retryable, busy_message};
    }
    if (int n = next("move " + to.string()); failing.contains(n))
      return {platform::MoveOutcome::Result::failed, injected(n)};
    auto outcome = real_.move(from, to);
    after();
    return outcome;
  }
  Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    if (int n = next("copy " + to.string()); failing.contains(n)) return fail(injected(n));
    auto result = real_.copy_file(from, to);
    after();
    return result;
  }
  Status remove_file(const std::filesystem::path& path) const override {
    if (int n = next("delete " + path.string()); failing.contains(n)) return fail(injected(n));
    auto result = real_.remove_file(path);
    after();
    return result;
  }
  void sync_folder(const std::filesystem::path& folder) const override { real_.sync_folder(folder); }
  void discard(const std::filesystem::path& path) const override { real_.discard(path); }

  static std::string injected(int n) { return "injected failure " + std::to_string(n); }

 private:
  int next(std::string what) const {
    log.push_back(std::move(what));
    ++count;
    if (failing.contains(count) && before_failure) before_failure(count);
    return count;
  }
  void after() const {
    if (exit_after > 0 && count == exit_after) std::_Exit(70);
  }
  runtime::SystemFileOperations real_;
};

// Fails every move onto one path with "disk full", leaving everything as it was.
class RefusingMoves final : public runtime::FileOperations {
 public:
  std::filesystem::path refused;
  Status write_new_file(const std::filesystem::path& p, std::string_view b) const override {
    return real_.write_new_file(p, b);
  }
  platform::MoveOutcome move(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    if (to == refused) return {platform::MoveOutcome::Result::failed, "disk full (os error 28)"};
    return real_.move(from, to);
  }
  Status copy_file(const std::filesystem::path& f, const std::filesystem::path& t) const override {
    return real_.copy_file(f, t);
  }
  Status remove_file(const std::filesystem::path& p) const override { return real_.remove_file(p); }
  void sync_folder(const std::filesystem::path& f) const override { real_.sync_folder(f); }
  void discard(const std::filesystem::path& p) const override { real_.discard(p); }

 private:
  runtime::SystemFileOperations real_;
};

}  // namespace kvn::test
