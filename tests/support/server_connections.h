// For the tests' HTTP servers (cpp-httplib) when they stop. The launcher's
// client keeps its connections open for the next exchange, and httplib's
// worker on such a connection waits out its whole keep-alive time (five
// seconds) before it notices the server stopped, so every test that stopped
// a server waited that long. Shutting the reading side of the connections
// the server accepted wakes those workers at once: a reply that is being
// written still goes out whole, and the worker then closes the connection
// as the stopped server would have.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace kvn::test {

// Shuts the reading side of every connection this process accepted on
// local `port` (the listening socket itself is left alone).
inline void shut_accepted_connections(int port) {
  if (port <= 0) return;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  int own = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &size) != 0) continue;
    int local_port = 0;
    if (local.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    } else if (local.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    } else {
      continue;
    }
    if (local_port != port) continue;
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) continue;
    ::shutdown(static_cast<int>(fd), SHUT_RD);
  }
  ::closedir(folder);
}

}  // namespace kvn::test
