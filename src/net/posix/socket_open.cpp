/*
 * Creates libcurl's sockets, marking them close-on-exec in the same system call through the type
 * argument.
 */
#include "net/socket_open.h"

#include <sys/socket.h>

namespace kvn::net {

curl_socket_t open_socket_not_inherited(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace kvn::net
