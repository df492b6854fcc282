// A system library opened by its file name on first use, for a library that
// only some actions need: a command-line action that never goes online or
// opens an archive starts without loading libcurl or libzip and all they
// pull in. The library stays loaded until the process ends.
//
//   constinit SystemLibrary libz("libz.so.1");
//   KVN_ASSIGN_OR_RETURN(auto* crc, libz.function<decltype(::crc32)>("crc32"));
//
// A library used through a table of entry points binds the whole table at
// once (see bind_functions), so an old or broken copy fails before the first
// call, not half way through a job.
#pragma once

#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace kvn {

class SystemLibrary {
 public:
  explicit constexpr SystemLibrary(const char* file_name) noexcept : file_name_(file_name) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Opens the library once per process, from any thread; later calls give
  // the first outcome. A failure is the loader's description.
  Status load();

  // The address of one of its entry points, loading the library if need be.
  Result<void*> symbol(const char* name);

  template <class Function>
  Result<Function*> function(const char* name) {
    KVN_ASSIGN_OR_RETURN(void* address, symbol(name));
    return reinterpret_cast<Function*>(address);
  }

  const char* file_name() const noexcept { return file_name_; }

 private:
  const char* file_name_;
  std::once_flag once_;
  void* handle_ = nullptr;
  // Engaged only after a failed load: an empty std::string cannot be
  // constant-initialised with every standard library, and instances are
  // meant to be constinit.
  std::optional<std::string> error_;
};

// Fills each pointer of a table from the library, by the names given beside
// them; the first missing one fails the whole table.
//
//   bind_functions(lib, {{&table.open, "zip_open"}, {&table.close, "zip_close"}})
struct FunctionSlot {
  template <class Function>
  FunctionSlot(Function** slot, const char* name)
      : target(slot), name(name), assign([](void* to, void* address) {
          *static_cast<Function**>(to) = reinterpret_cast<Function*>(address);
        }) {}
  void* target;
  const char* name;
  void (*assign)(void* target, void* address);
};
Status bind_functions(SystemLibrary& library, std::span<const FunctionSlot> slots);
inline Status bind_functions(SystemLibrary& library, std::initializer_list<FunctionSlot> slots) {
  return bind_functions(library, std::span<const FunctionSlot>(slots.begin(), slots.size()));
}

// A table of entry points and the outcome of binding it. Kept in a
// function-local static, it is bound once per process, from any thread:
//
//   const BoundTable<Zip>& zip() {
//     static const auto bound = bind_table<Zip>(library, [](Zip& t) {
//       return std::vector<FunctionSlot>{{&t.open, "zip_open"}};
//     });
//     return bound;
//   }
template <class Table>
struct BoundTable {
  Table functions;
  Status status;
};

template <class Table, class SlotsOf>
BoundTable<Table> bind_table(SystemLibrary& library, SlotsOf&& slots_of) {
  BoundTable<Table> bound;
  const std::vector<FunctionSlot> slots = slots_of(bound.functions);
  bound.status = bind_functions(library, slots);
  return bound;
}

}  // namespace kvn
