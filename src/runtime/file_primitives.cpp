// The runner's file primitives. Folders are created before the second link
// check so that a link met while creating them is refused too; the target is
// only ever changed by the one replacing move.
#include "runtime/file_primitives.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/uuid.h"
#include "core/windows_names.h"
#include "json/value_reader.h"
#include "json/writer.h"
#include "platform/files.h"
#include "platform/linked_path.h"
#include "platform/read_only_file.h"

namespace kvn::runtime {

namespace {

// The absolute form of a move's path with its folder resolved.
Result<fs::path> absolute_move_path(const fs::path& path) {
  // Only the folder is resolved through canonical, because the file itself need not exist yet; its
  // name is appended unchanged at the end. The folder must exist, so callers create it first. A
  // path ending in a separator has no file name and is refused.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) return fail("Нет имени файла пакета.");
  const fs::path folder = absolute.parent_path();
  if (folder.empty()) return fail("Нет папки пакета.");
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail(core::os_error_text(ec));
  return canonical / absolute.filename();
}

// Goes depth first and appends to `out` in the order the system lists entries; list_package_files
// sorts afterwards. `root` stays the same through the recursion so that recorded paths are
// relative to it. The first failure ends the whole listing, so a partly filled `out` must not be
// used.
Status walk(const fs::path& root, const fs::path& folder, std::vector<FileRecord>& out) {
  KVN_TRY(refuse_linked_path(folder));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    const fs::path entry = it->path();
    // Must come before is_directory, which follows links: otherwise a linked folder would be
    // walked as if it were part of the package. A link fails the listing instead of being skipped.
    KVN_TRY(refuse_linked_path(entry));
    const bool is_folder = it->is_directory(ec);
    if (ec) return fail(core::os_error_text(ec));
    if (is_folder) {
      KVN_TRY(walk(root, entry, out));
      continue;
    }
    std::string relative = core::lossy_utf8(entry.lexically_relative(root).generic_string());
    // Where "\" is an ordinary name character generic_string keeps it, so this replacement is what
    // leaves "/" as the only separator in a record.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::uint64_t size = fs::file_size(entry, ec);
    if (ec) return fail(core::os_error_text(ec));
    KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(entry));
    out.push_back({std::move(relative), size, std::move(digest)});
  }
  // A failed increment can leave the iterator at the end, and the loop then exits without reaching
  // the check inside it. Without this test a listing cut short would pass as complete.
  if (ec) return fail(core::os_error_text(ec));
  return {};
}

// Decodes UTF-8 into code points (the text is already valid UTF-8).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and its remaining low bits start the value. For E2
    // 82 AC the length is 3 and the start is 2; adding six bits twice gives 0x82, then 0x20AC. The
    // bound on `i + k` keeps a short tail from being read past the end.
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// Besides the nine punctuation marks Windows reserves, this refuses the control ranges 0x00-0x1F
// and 0x7F-0x9F.
bool is_refused_name_character(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string path_text(const fs::path& path) { return core::lossy_utf8(path.string()); }

std::string pretty_json(const nlohmann::json& value) { return json::write_value(value, json::Style::pretty); }

Status write_json_file_atomic(const fs::path& target, const nlohmann::json& value, const RuntimeHost& host) {
  return replace_file_atomic(target, pretty_json(value), host);
}

std::string temporary_file_name() { return ".kvn-" + core::format_uuid(core::uuid_v4()) + ".tmp"; }

bool is_temporary_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".kvn-";
  constexpr std::string_view kSuffix = ".tmp";
  // The length test, 5 + 36 + 4 = 45 characters, comes first, so the substr and the fixed dash
  // positions below stay in range. The UUID's version digit is not checked.
  if (name.size() != kPrefix.size() + 36 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return false;
  const std::string_view id = name.substr(kPrefix.size(), 36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Status replace_file_atomic(const fs::path& target, std::string_view bytes, const RuntimeHost& host) {
  const fs::path folder = target.parent_path();
  if (folder.empty()) return fail("Нет папки назначения.");
  KVN_TRY(refuse_linked_path(target));
  // Folders made here (the product folder's copies and backups among them)
  // get no write access for group and others, whatever the umask.
  KVN_TRY(platform::create_owned_folders(folder));
  KVN_TRY(refuse_linked_path(folder));

  // The temporary stands in the target's own folder so that the final move stays within one file
  // system and can replace the target in one step.
  const fs::path temporary = folder / temporary_file_name();
  if (auto written = host.files->write_new_file(temporary, bytes); !written) {
    // A write that failed midway may have left part of the file, so it is discarded here too.
    host.files->discard(temporary);
    return written;
  }
  // Once the temporary exists, each failure below must leave through this helper, or the file
  // would stay behind in the target's folder.
  auto give_up = [&](std::string message) -> Status {
    host.files->discard(temporary);
    return fail(std::move(message));
  };
  auto from = absolute_move_path(temporary);
  if (!from) return give_up(from.error());
  auto to = absolute_move_path(target);
  if (!to) return give_up(to.error());

  // Only an outcome that is neither moved nor failed is tried again. With 10 attempts and 50 ms
  // between them, a target that stays held costs nine pauses, about 450 ms, before the last
  // message is returned.
  for (int attempt = 1;; ++attempt) {
    platform::MoveOutcome moved = host.files->move(*from, *to);
    if (moved.result == platform::MoveOutcome::Result::moved) break;
    if (moved.result == platform::MoveOutcome::Result::failed || attempt >= kMoveAttempts)
      return give_up(std::move(moved.message));
    host.clock->sleep_for(kMovePause);
  }
  // The target already has its new content here, so nothing about this flush changes the result.
  host.files->sync_folder(to->parent_path());
  return {};
}

Result<JsonDocument> read_json_document(const fs::path& path) {
  const std::string shown = path.string();
  auto read = platform::read_regular_file_capped(path, kMaxJsonFileBytes, /*refuse_final_link=*/false);
  if (!read) return fail(shown + ": " + read.error());
  // An oversized file is an error; its truncated text never reaches the parser.
  if (read->over_cap) return fail(shown + ": слишком большой файл JSON.");
  JsonDocument document{std::move(read->bytes), {}};
  KVN_ASSIGN_OR_RETURN(document.value, json::parse_value(document.text, kMaxJsonValues));
  return document;
}

Result<nlohmann::json> read_json_file(const fs::path& path) {
  KVN_ASSIGN_OR_RETURN(JsonDocument document, read_json_document(path));
  return std::move(document.value);
}

Status refuse_linked_path(const fs::path& path) {
  if (auto linked = platform::first_linked_component(path)) return fail(std::string(kLinkedPathPrefix) + linked->string());
  return {};
}

// The text is checked component by component before it is joined, so the result cannot climb out
// of `root` by spelling. An empty part is refused as well, which rules out "a//b" and a trailing
// separator.
Result<fs::path> resolve_package_path(const fs::path& root, std::string_view relative) {
  constexpr std::string_view kBadRelative = "Недопустимый относительный путь.";
  constexpr std::string_view kBadInPackage = "Недопустимый путь в комплекте.";
  if (relative.empty()) return fail(std::string(kBadRelative));
  // A colon could introduce a drive letter or, on NTFS, a named stream.
  if (relative.find(':') != std::string_view::npos) return fail(std::string(kBadInPackage));
  if (relative.front() == '/' || relative.front() == '\\') return fail(std::string(kBadInPackage));
  std::string joined(relative);
  // Separators are unified before the split; "a\..\b" therefore yields the parts "a", ".." and "b"
  // and is refused on every platform.
  std::replace(joined.begin(), joined.end(), '\\', '/');
  std::size_t start = 0;
  while (true) {
    const std::size_t end = joined.find('/', start);
    const std::string_view part =
        std::string_view(joined).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return fail(std::string(kBadRelative));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  fs::path result = root / fs::path(joined);
  // The spelling checks above know nothing of the disk; a link below `root` could still lead
  // elsewhere, so the joined path is tested too.
  KVN_TRY(refuse_linked_path(result));
  return result;
}

bool is_windows_file_path(std::string_view relative) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative.find_first_of("/\\", start);
    // Without a further separator the count is npos, and substr takes the rest of the text as the
    // last component.
    if (!core::is_windows_file_name(relative.substr(start, end == std::string_view::npos ? end : end - start)))
      return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<std::string> package_file_sha256(const fs::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return fail(path.string() + ": " + file.error().text);
  // Only a regular file is hashed: a FIFO or a device would never end.
  KVN_ASSIGN_OR_RETURN(platform::EntryInfo info, file->info());
  if (info.kind == platform::EntryKind::directory) return fail(path.string() + ": " + core::os_error_text(EISDIR));
  if (info.kind != platform::EntryKind::regular)
    return fail(path.string() + ": " + std::string(platform::kNotRegularFileMessage));
  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  auto buffer = std::make_unique<unsigned char[]>(kHashBlockBytes);
  while (true) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, file->read_some(buffer.get(), kHashBlockBytes));
    // Zero bytes mean the end of the file; an empty file gets the digest of no data.
    if (n == 0) break;
    digest.update(buffer.get(), n);
  }
  return digest.finish_hex();
}

Result<std::vector<FileRecord>> list_package_files(const fs::path& root) {
  std::vector<FileRecord> records;
  KVN_TRY(walk(root, root, records));
  // Directory order varies between systems. Sorting by bytes makes listings of equal folders
  // comparable, with "B" before "a".
  std::sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; });
  return records;
}

std::string safe_mod_file_name(std::string_view name) {
  std::vector<char32_t> characters = code_points(core::lossy_utf8(name));
  // The cut is made on code points, not bytes, so a multi-byte character is never split.
  if (characters.size() > 100) characters.resize(100);
  std::string replaced;
  for (char32_t c : characters) {
    if (is_refused_name_character(c)) c = U'_';
    core::append_utf8(replaced, c);
  }
  std::string text = core::unicode_trim(replaced);
  const std::size_t first = text.find_first_not_of('.');
  if (first == std::string::npos) {
    text.clear();
  } else {
    // Leading and trailing dots go while inner ones stay: in "..my.mod.." the first other
    // character is at 2 and the last at 7, so 6 characters remain, "my.mod".
    text = text.substr(first, text.find_last_not_of('.') - first + 1);
  }
  if (text.empty()) return "Mod";
  // Windows reserves device names with an extension too, so only the part before the first dot is
  // compared: "NUL.txt" gives "nul" and becomes "Mod_NUL.txt".
  const std::string stem = core::ascii_lower(text.substr(0, text.find('.')));
  static constexpr std::string_view kDevices[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                  "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                  "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  for (std::string_view device : kDevices)
    if (stem == device) return "Mod_" + text;
  return text;
}

bool is_own_autorun_script(std::string_view relative) {
  std::string lower = core::unicode_lower(relative);
  std::replace(lower.begin(), lower.end(), '\\', '/');
  // Only the start and the end are tested, so a script in a subfolder, such as
  // "lua/autorun/kvn_a/b.lua", counts as well.
  return lower.starts_with("lua/autorun/kvn_") && lower.ends_with(".lua");
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  // Asking the entry's own status matters: fs::exists on the path would follow a link and report a
  // dangling one as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

}  // namespace kvn::runtime
