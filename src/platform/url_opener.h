// Opening a web address in the user's default browser, the way the desktop
// opens a link: the desktop's handler (xdg-open here) is started with the
// address as its one argument, never through a shell, with its standard
// streams on the null device, and is not waited for (its exit is collected
// in the background, so no zombie stays behind).
//
//   KVN_TRY(platform::open_url_in_browser("https://example.org/page"));
#pragma once

#include <string_view>

#include "core/result.h"

namespace kvn::platform {

// Success once the handler has started. An empty address, one that holds a
// NUL byte or one that begins with "-" (which the handler would take for an
// option) is refused; a start failure is the operating system's text.
Status open_url_in_browser(std::string_view address);

}  // namespace kvn::platform
