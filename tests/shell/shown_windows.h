// Whether the launcher's window is on the display, as another client of the
// display sees it: a viewable top-level window whose name starts with
// "KORVANE". Include it after every header of the launcher's own: Xlib
// defines Status, Bool and None as macros.
//
//   Display* display = XOpenDisplay(nullptr);
//   kvn::test::ignore_gone_windows();
//   if (kvn::test::launcher_window_shown(display)) ...
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string_view>

namespace kvn::test {

// A window that goes between the listing and the look at its name (a
// launcher that ended, a menu of GTK's) is no failure of the looker: Xlib's
// own error handler would end the program.
inline void ignore_gone_windows() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

inline bool launcher_window_shown(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XTextProperty name{};
    if (XGetWMName(display, children[i], &name) && name.value != nullptr) {
      found = std::string_view(reinterpret_cast<const char*>(name.value)).starts_with("KORVANE");
      XFree(name.value);
    }
    XWindowAttributes attributes{};
    if (found) found = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace kvn::test
