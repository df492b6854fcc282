// The Windows program host for tests: KVN_WINDOWS_PROGRAM_HOST set to the
// stand-in host (support/program_host/main.cpp) or removed for the object's
// lifetime, the old value back afterwards.
//
//   test::ProgramHost host;                    // Steam.exe stand-ins run
//   test::ProgramHost none(test::ProgramHost::none);  // no host: starts refused
#pragma once

#include <optional>
#include <string>

namespace kvn::test {

// The stand-in host executable.
std::string program_host_path();

class ProgramHost {
 public:
  enum Kind { stand_in, none };
  explicit ProgramHost(Kind kind = stand_in);
  ~ProgramHost();
  ProgramHost(const ProgramHost&) = delete;
  ProgramHost& operator=(const ProgramHost&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace kvn::test
