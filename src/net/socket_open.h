// The sockets of libcurl's connections, opened by the launcher itself.
//
//   easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket_not_inherited);
//
// libcurl's own sockets are inherited by every program the process starts.
// A connection outlives its exchange in the shared cache, so it would stay
// open in a game or a managed run started meanwhile, for as long as that
// runs. These are never inherited, from the moment they exist, so a start
// on another thread has no window to slip through.
#pragma once

#include <curl/curl.h>

namespace kvn::net {

// libcurl's open-socket callback; the socket is not inherited by child
// processes. CURL_SOCKET_BAD when it cannot be made.
curl_socket_t open_socket_not_inherited(void* unused, curlsocktype purpose, curl_sockaddr* address);

}  // namespace kvn::net
