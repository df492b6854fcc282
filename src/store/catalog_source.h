// Reading files from a catalog source: an absolute folder, or a web address
// (https anywhere, plain http only to this machine). Names inside a source
// pass the safe-path rule and are percent-encoded segment by segment when
// joined to an address, so no name can leave the source's folder. Bytes are
// streamed to the caller's sink under a hard byte limit.
//
//   std::string bytes;
//   KVN_ASSIGN_OR_RETURN(std::uint64_t n, store::fetch_catalog_source(
//       source, "catalog.json", store::append_to(bytes), 8 << 20, nullptr));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/http_client.h"
#include "net/web_address.h"

namespace kvn::store {

namespace fs = std::filesystem;

// Receives each chunk in order; a failure ends the fetch with its text.
using ByteSink = std::function<Status(std::string_view chunk)>;
// Called after every chunk with the running total.
using FetchProgress = std::function<void(std::uint64_t total)>;

// How web sources are reached. The shipped launcher uses the defaults (the
// system's certificate store); tests give the certificate of their local
// server here.
struct SourceFetchConfig {
  std::optional<fs::path> ca_file;
  long connect_timeout_seconds = 15;
  long request_timeout_seconds = 1200;
  // A transfer that stands still this long fails (tests shorten it).
  std::chrono::seconds stall_time = net::kDefaultStallTime;
  int max_redirects = 5;
};

// The one address reader lives with the HTTP client; the store's callers
// keep their names for it.
using net::WebAddress;
using net::parse_web_address;
using net::is_https_or_local_url;
// The same rule under the name the service client's side uses.
[[nodiscard]] inline bool is_secure_or_local_url(const WebAddress& address) { return is_https_or_local_url(address); }

// The address of `name` below `base` (a base ending in "/"): each "/"-separated
// segment of the name is percent-encoded, so "%2e%2e", "?" and "#" stay
// inside the last path segment they were written in.
[[nodiscard]] Result<std::string> join_source_address(const std::string& base, std::string_view name);

// Writes the file `name` of `source` to `sink` and answers the number of bytes
// written. More than `limit` bytes fail before the chunk that crosses it
// reaches the sink.
[[nodiscard]] Result<std::uint64_t> fetch_catalog_source(std::string_view source, std::string_view name,
                                                         const ByteSink& sink, std::uint64_t limit,
                                                         const FetchProgress& progress,
                                                         const SourceFetchConfig& config = {});

// A sink that appends to a string.
ByteSink append_to(std::string& out);

// The default catalog folder: the local application data folder joined with
// "Vantrel/launcher-catalog". No folder is created.
[[nodiscard]] Result<fs::path> default_catalog_dir();

}  // namespace kvn::store
