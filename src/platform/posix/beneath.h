// How names below a held folder are resolved on this machine: in one call
// by the kernel (openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH, Linux
// 5.6 and later), or, where that call is missing or filtered, one component
// at a time, each opened from its parent's descriptor without following a
// link. Both refuse a link anywhere on the way with ELOOP.
#pragma once

#include <string_view>

namespace kvn::platform::posix {

// Opens `relative` ("/"-separated plain names) below the folder `folder`
// with `flags` (O_NOFOLLOW and O_CLOEXEC are added) and `mode` (used with
// O_CREAT). Answers the descriptor, or -1 with errno set: ELOOP when a link
// stands anywhere on the way (the last name included, whatever the flags),
// EINVAL for an empty relative name or a component that is empty, "." or "..".
int open_beneath(int folder, std::string_view relative, int flags, unsigned mode = 0);

// Turns the one-call way off (or back on) for the whole process, so that
// tests can run the component walk where the kernel has the call.
void resolve_in_one_call(bool enabled);

}  // namespace kvn::platform::posix
