// Catalog sources: a folder read through the non-blocking read-only handle, or a web address fetched
// through the one HTTP client, whose redirect policy checks every hop (not
// only the last): each must be https or this machine.
#include "store/catalog_source.h"

#include <chrono>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/text.h"
#include "net/http_client.h"
#include "platform/environment.h"
#include "platform/read_only_file.h"
#include "store/package_check.h"
#include "store/path_guards.h"

namespace kvn::store {

namespace {

// Copies one named file of a catalog source into the caller's sink, chunk by chunk, and answers
// how many bytes went through. fetch_catalog_source checks the name, then picks the folder or the
// web path from the source's prefix. The folder path reads and counts in its own loop; the web
// path hands the limit to the HTTP client and does its work in two callbacks that share one
// running total. In both, the sink gets a chunk before the progress callback hears of it, and a
// failing sink ends the fetch.
constexpr std::size_t kChunkBytes = 131072;
constexpr std::string_view kBadName = "Неверный адрес файла каталога.";
constexpr std::string_view kBadResponse = "Недопустимый ответ сервера каталога.";
constexpr std::string_view kOverLimit = "Размер загрузки превышает заявленный.";
constexpr std::string_view kDownloadFailed = "Не удалось скачать файл: ";

Result<std::uint64_t> fetch_folder(std::string_view source, std::string_view name, const ByteSink& sink,
                                   std::uint64_t limit, const FetchProgress& progress) {
  fs::path folder(source);
  // A relative path would depend on the process's working directory, so it is refused before the
  // disk is touched.
  if (!folder.is_absolute()) return fail("Укажите полный путь или HTTPS-адрес каталога.");
  fs::path file_path = folder / fs::path(name);
  KVN_TRY(reject_links_in_path(file_path));
  // Opened without blocking and read only as a regular file: a FIFO or a
  // device in the catalog's place is refused at once, never waited on.
  auto opened = platform::ReadOnlyFile::open(file_path);
  if (!opened) return fail("Каталог недоступен: " + opened.error().text);
  platform::ReadOnlyFile& file = *opened;
  KVN_ASSIGN_OR_RETURN(platform::EntryInfo info, file.info());
  // The kind is asked of the open handle, so it describes the very file that is read below, even
  // if the path is replaced meanwhile.
  if (info.kind != platform::EntryKind::regular) {
    if (info.kind == platform::EntryKind::directory)
      return fail("Каталог недоступен: " + core::os_error_text(EISDIR));
    return fail("Каталог недоступен: " + std::string(platform::kNotRegularFileMessage));
  }
  // The buffer starts uninitialised, which is fine because only the n bytes just read are ever
  // passed on.
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, file.read_some(buffer.get(), kChunkBytes));
    // Zero bytes mean the end of the file. An empty file therefore succeeds with 0, without a call
    // to the sink or the progress callback.
    if (n == 0) return total;
    total += n;
    // Tested before the sink sees the chunk, and a file of exactly `limit` bytes passes. With a
    // limit of 200000 and two full reads, the first 131072 bytes are delivered, the second read
    // makes 262144 and fails; the sink keeps what it already got.
    if (total > limit) return fail(std::string(kOverLimit));
    KVN_TRY(sink(std::string_view(buffer.get(), n)));
    if (progress) progress(total);
  }
}

Result<std::uint64_t> fetch_web(std::string_view source, std::string_view name, const ByteSink& sink,
                                std::uint64_t limit, const FetchProgress& progress, const SourceFetchConfig& config) {
  std::string base(source);
  while (!base.empty() && base.back() == '/') base.pop_back();
  base.push_back('/');
  KVN_ASSIGN_OR_RETURN(net::WebAddress base_address, net::parse_web_address(base));
  if (!net::is_https_or_local_url(base_address)) return fail("Для удалённого каталога требуется HTTPS.");
  KVN_ASSIGN_OR_RETURN(std::string url, join_source_address(base_address.text, name));

  net::HttpRequest request;
  request.url = url;
  request.protocols = "http,https";
  request.connect_timeout = std::chrono::seconds(config.connect_timeout_seconds);
  request.total_timeout = std::chrono::seconds(config.request_timeout_seconds);
  request.stall_time = config.stall_time;
  request.ca_file = config.ca_file;
  request.chunk_bytes = kChunkBytes;
  // The client enforces the limit while the body arrives, which also covers replies that declare
  // no length; on_chunk only counts.
  request.max_body_bytes = limit;
  // Every hop, not only the last, must be https or this machine.
  request.redirects = net::RedirectPolicy{.max_hops = config.max_redirects, .allow_loopback_http = true};

  const std::string too_many = std::string(kDownloadFailed) + net::hop_limit_text();
  std::uint64_t total = 0;
  net::BodySink body;
  // Runs on the reply's head, before any body byte reaches the sink. The 400 test has to come
  // first, since an error status would also satisfy the 300 test and be reported as a redirect
  // problem. A missing length is accepted here.
  body.on_head = [&](const net::ReplyHead& head) -> Result<net::HeadDecision> {
    if (head.status >= 400) return fail(fmt::format("HTTP status {} for url ({})", head.status, net::shown_address(head.url)));
    if (head.status >= 300) return fail(too_many);  // a redirect where none may be followed
    // An unreadable length is treated as too large: it cannot be trusted.
    if (head.content_length_invalid || (head.content_length && *head.content_length > limit))
      return fail(std::string(kBadResponse));
    return net::HeadDecision::read_body;
  };
  // Both callbacks hold references to this function's locals, so they are usable only while
  // http_send runs inside this call.
  body.on_chunk = [&](std::string_view chunk) -> Status {
    total += chunk.size();
    KVN_TRY(sink(chunk));
    if (progress) progress(total);
    return {};
  };
  auto reply = net::http_send(request, body);
  if (!reply) {
    const net::HttpError& error = reply.error();
    // Turns the client's error into the catalog's wording. A refused redirect has two texts:
    // running out of hops keeps the client's detail behind the download prefix, any other refusal
    // counts as an invalid server reply.
    switch (error.kind) {
      case net::HttpErrorKind::stopped_by_sink:
        return fail(error.detail);
      case net::HttpErrorKind::too_large:
        return fail(std::string(kOverLimit));
      case net::HttpErrorKind::refused_redirect:
        return fail(error.hop_limit ? std::string(kDownloadFailed) + error.detail : std::string(kBadResponse));
      default:
        // Once the answer's head was accepted, a failure is a read failure.
        if (error.status != 0) return fail(error.detail);
        // Status 0 means no accepted answer, so the text gets the download prefix that read
        // failures go without.
        return fail(std::string(kDownloadFailed) + error.detail);
    }
  }
  return total;
}

}  // namespace

// Splits the name at each slash, escapes the pieces one by one and puts the slashes back, so only
// slashes written in the name separate folders. For "sub/a?.json" the pieces are "sub" and
// "a?.json", and the question mark cannot start a query.
Result<std::string> join_source_address(const std::string& base, std::string_view name) {
  std::string relative;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view segment = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    KVN_ASSIGN_OR_RETURN(std::string escaped, net::encode_path_segment(segment));
    relative += escaped;
    if (end == std::string_view::npos) break;
    relative.push_back('/');
    start = end + 1;
  }
  // The prefix test that follows compares with `base` as text, so the caller passes the parsed
  // address's own text rather than what the user typed.
  KVN_ASSIGN_OR_RETURN(net::AddressParts joined, net::resolve_address(base, relative));
  // Every segment was escaped, so the joined address stays below the base.
  if (!joined.text.starts_with(base)) return fail(std::string(kBadName));
  // `text` is a member of a local object, so without the move the return would copy it.
  return std::move(joined.text);
}

Result<std::uint64_t> fetch_catalog_source(std::string_view source, std::string_view name, const ByteSink& sink,
                                           std::uint64_t limit, const FetchProgress& progress,
                                           const SourceFetchConfig& config) {
  // Runs before the source is looked at, so both paths below rely on a name that has passed the
  // rule.
  if (!is_safe_relative_path(name)) return fail(std::string(kBadName));
  // The prefixes are matched exactly, in lower case. Everything else is taken for a folder, where
  // fetch_folder refuses it unless it is an absolute path.
  if (source.starts_with("https://") || source.starts_with("http://"))
    return fetch_web(source, name, sink, limit, progress, config);
  return fetch_folder(source, name, sink, limit, progress);
}

// The sink keeps a reference, so `out` must outlive it. Chunks appended before a failed fetch stay
// in the string; callers must look at the fetch's result before using it.
ByteSink append_to(std::string& out) {
  return [&out](std::string_view chunk) -> Status {
    out.append(chunk);
    return {};
  };
}

Result<fs::path> default_catalog_dir() {
  auto base = platform::local_app_data_dir();
  // A folder whose path is not valid UTF-8 is answered like a missing one.
  if (!base || !core::is_valid_utf8(base->string())) return fail("Не найдена папка локальных данных.");
  return *base / "Vantrel" / "launcher-catalog";
}

}  // namespace kvn::store
